// The bytes that show the console's model on an ECMA-48 (xterm) terminal: changes of
// the model in, bytes out; no I/O. The Sink functions take no memory, so the signal
// hook uses the same code as the session.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/held_output.h"
#include "platform/screen_model.h"
#include "platform/terminal/kind.h"
#include "platform/terminal/state.h"

namespace quoplem::terminal_detail {

class Sink {
 public:
  explicit Sink(char* buffer) : begin_(buffer), end_(buffer) {}
  void put(char c) { *end_++ = c; }
  void put(std::string_view s) {
    for (char c : s) *end_++ = c;
  }
  void number(int n);
  const char* data() const { return begin_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  std::string_view view() const { return {begin_, size()}; }

 private:
  char* begin_;
  char* end_;
};

// Longest CUP with 5-digit numbers, longest SGR, longest glyph.
constexpr std::size_t kCupBytes = 14, kSgrBytes = 14, kGlyphBytes = 3;

std::string_view glyph(const TerminalKind& kind, unsigned char b);
void put_cup(Sink& s, int row, int column);
// An explicit pair, so that black is black; without colour the default pen, blinking
// or not.
void put_sgr(Sink& s, const TerminalKind& kind, Colour c);

// The program's own terminal: cursor hidden, autowrap off, rows 1 to height - 1 as
// the text window. With `keep_cursor` the cursor stays where it stands (the region
// would home it).
void put_setup(Sink& s, int height, bool keep_cursor);
constexpr std::size_t kSetupBytes = 2 + 6 + 5 + 9 + 2;

// The ordinary terminal (the whole screen scrolls, autowrap, default pen, cursor
// shown) with the cursor at `at`; row 0 leaves it where it stands. At column
// width + 1 the row's last cell is written again (from the model) with autowrap on,
// which leaves the terminal in pending wrap as the model has it.
void put_restore(Sink& s, const TerminalState& state, Position at);
constexpr std::size_t kRestoreBytes =
    2 + 3 + 5 + 2 + kCupBytes + kSgrBytes + kGlyphBytes + 4 + kCupBytes + 6;

// The screen cleared, then every cell of the model again (those never written as
// blanks in the default pen) in the program's modes, then the cursor at the output
// position: for the main thread after a stop or a resize.
std::string repaint(const TerminalState& state);

// The changes of the model as bytes for the session, into `out`, sending only what
// changes: it knows where the terminal's cursor and pen stand after the bytes made so
// far. Nothing is checked again here: rows and columns are on the screen, as the
// Terminal has made them. The size, kind and model are `state`'s, which outlives the
// encoder.
class SequenceEncoder {
 public:
  SequenceEncoder(const TerminalState& state, HeldOutput& out) : state_(state), out_(out) {}

  // `count` cells of one row from `column`, as the model has them: at least one, none
  // past the row's end.
  void cells(int row, int column, int count);
  void clear(Colour colour);
  void scroll_up(int bottom, Colour colour);
  void bell();
  // The program's modes, the cursor placed at `at` (column at most width), or left
  // where it stands when `at` has row 0.
  void setup(Position at);
  void restore(Position at);

  // The terminal's cursor and pen are not known (another wrote on it meanwhile).
  void forget() { cursor_known_ = pen_known_ = false; }

 private:
  void pen(Sink& s, Colour colour);

  const TerminalState& state_;
  HeldOutput& out_;
  std::string row_;  // one change's bytes, kept for the next
  Position cursor_;
  bool cursor_known_ = false;
  Colour pen_;
  bool pen_known_ = false;
};

// The colour as the terminal can show it: foreground 0-31, background 0-15.
Colour normal(Colour c);

}  // namespace quoplem::terminal_detail
