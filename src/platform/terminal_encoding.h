// The bytes that show the screen's operations on an ECMA-48 (xterm) terminal.
// Nothing here allocates, so the signal handlers use the same code as the rest.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/cp437.h"
#include "platform/screen.h"

namespace quoplem::terminal_detail {

class Sink {
 public:
  explicit Sink(char* buffer) : begin_(buffer), end_(buffer) {}
  void put(char c) { *end_++ = c; }
  void put(std::string_view s) {
    for (char c : s) *end_++ = c;
  }
  void number(int n) {
    char digits[12];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0 && k < 12);
    while (k > 0) put(digits[--k]);
  }
  const char* data() const { return begin_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }

 private:
  char* begin_;
  char* end_;
};

// Longest CUP with 5-digit numbers, longest SGR, longest glyph.
constexpr std::size_t kCupBytes = 14, kSgrBytes = 14, kGlyphBytes = 3;

// The glyphs sent for the 256 bytes; set before any handler can run.
void use_glyphs(const cp437::GlyphBytes& glyphs);
// The glyphs in the code set of the locale that the environment names (LC_CTYPE is
// set from it on the first call): UTF-8, also for the C and POSIX locales; another
// set through cp437::glyphs_in.
const cp437::GlyphBytes& locale_glyphs();
std::string_view glyph(unsigned char b);
void put_glyph(Sink& s, unsigned char b);

void put_cup(Sink& s, int row, int column);

// The colour as the terminal can show it: foreground 0-31, background 0-15.
Colour normal(Colour c);
// Without colour (NO_COLOR), put_sgr sends the default pen, blinking or not.
void use_colour(bool colour);
bool colour_asked_off();  // NO_COLOR set and not empty
void put_sgr(Sink& s, Colour c);

// The program's own terminal: cursor hidden, autowrap off, the text window.
void put_setup(Sink& s, int height);

// The ordinary terminal (the whole screen scrolls, autowrap, default pen, cursor
// shown) with the cursor left where it stands, for a terminal that others write to.
void put_restore_in_place(Sink& s);
constexpr std::size_t kRestoreInPlaceBytes = 24;

}  // namespace quoplem::terminal_detail
