// The bytes that show the screen's operations on an ECMA-48 (xterm) terminal: cells
// and operations in, bytes out; no I/O. The Sink functions take no memory, so the
// signal handlers use the same code as the session.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen.h"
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

 private:
  char* begin_;
  char* end_;
};

// Longest CUP with 5-digit numbers, longest SGR, longest glyph.
constexpr std::size_t kCupBytes = 14, kSgrBytes = 14, kGlyphBytes = 3;

std::string_view glyph(const Look& look, unsigned char b);
void put_glyph(Sink& s, const Look& look, unsigned char b);
void put_cup(Sink& s, int row, int column);
// An explicit pair, so that black is black; without colour the default pen, blinking
// or not.
void put_sgr(Sink& s, const Look& look, Colour c);

// The program's own terminal: cursor hidden, autowrap off, rows 1 to height - 1 as
// the text window. With `keep_cursor` the cursor stays where it stands (the region
// would home it).
void put_setup(Sink& s, int height, bool keep_cursor);
constexpr std::size_t kSetupBytes = 2 + 6 + 5 + 9 + 2;

// The ordinary terminal (the whole screen scrolls, autowrap, default pen, cursor
// shown) with the cursor at `at`; row 0 leaves it where it stands. At column
// width + 1 the row's last cell (from `cells`) is written again with autowrap on,
// which leaves the terminal in pending wrap as the program's model has it.
void put_restore(Sink& s, Position at, int width, const Look& look,
                 const std::atomic<std::uint32_t>* cells);
constexpr std::size_t kRestoreBytes =
    2 + 3 + 5 + 2 + kCupBytes + kSgrBytes + kGlyphBytes + 4 + kCupBytes + 6;

// Every cell of the mirror again after a stop, then the cursor and pen as the last
// flush left them (`cursor` row 0, `pen` -1: not known).
void put_repaint(Sink& s, const TerminalState& state, Position cursor, long pen);
std::size_t paint_bytes(int width, int height);

// The operations of the screen as bytes for the session, sending only what changes:
// it knows where the terminal's cursor and pen stand after the bytes made so far.
// Nothing is checked again here: rows and columns are on the screen and colours are
// normal(), as the Terminal has made them. The size and look are `state`'s, which
// outlives the encoder.
class Encoder {
 public:
  explicit Encoder(const TerminalState& state) : state_(state) {}

  // The bytes made and not yet sent.
  const std::string& pending() const { return out_; }
  void sent() { out_.clear(); }

  // Cells of one row from `column`: at least one, none past the row's end.
  void cells(int row, int column, std::string_view bytes, Colour colour);
  void clear(Colour colour);
  void scroll_up(int bottom, Colour colour);
  void bell();
  // The program's modes, the cursor placed at `at` (column at most width), or left
  // where it stands when `at` has row 0.
  void setup(Position at);
  void restore(Position at, const std::atomic<std::uint32_t>* cells);

  bool cursor_known() const { return cursor_known_; }
  Position cursor() const { return cursor_; }
  // -1 when not known.
  long pen() const { return pen_known_ ? static_cast<long>(pack_colour(pen_)) : -1; }
  // The terminal's cursor and pen are not known (another wrote on it meanwhile).
  void forget() { cursor_known_ = pen_known_ = false; }

 private:
  void pen(Sink& s, Colour colour);

  const TerminalState& state_;
  std::string out_;
  Position cursor_;
  bool cursor_known_ = false;
  Colour pen_;
  bool pen_known_ = false;
};

// The colour as the terminal can show it: foreground 0-31, background 0-15.
Colour normal(Colour c);

}  // namespace quoplem::terminal_detail
