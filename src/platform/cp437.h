// Code page 437: the glyph of each byte, and the way back from UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quoplem::cp437 {

// The Unicode glyph that a PC screen shows for `byte`; 0 shows as a blank.
char32_t glyph(unsigned char byte);

// The bytes that show every byte's glyph in one code set. Reading it needs no
// allocation, so signal handlers may use it once it has been built.
struct GlyphBytes {
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<std::uint8_t, 256> size{};
};

// The UTF-8 form, built once.
const GlyphBytes& utf8_glyphs();

// The glyphs in `code_set`, a name that iconv knows, as one byte each: "?" where the
// set lacks the glyph, has it only in more than one byte (the width a terminal gives
// such a character is not known) or only as a control byte (below 32, 127, or 128 to
// 159, the C1 controls of the ISO 8859 sets). 32 to 126 stay ASCII, which every
// terminal's set has. A set that iconv does not know gives ASCII and "?".
GlyphBytes glyphs_in(const char* code_set);

// Appends the UTF-8 form of the glyph of every byte of `bytes` to `out`.
void append_glyphs_utf8(std::string_view bytes, std::string* out);

// The code page 437 byte for a code point, or `fallback` where it has none. Control
// characters (below 32, and 127) always give `fallback`, so converted text can never
// act on a screen.
unsigned char from_code_point(char32_t code_point, unsigned char fallback);

// UTF-8 to code page 437, decoding strictly: every invalid byte and every character
// without a place in the code page becomes `fallback`.
std::string from_utf8(std::string_view utf8, unsigned char fallback);

}  // namespace quoplem::cp437
