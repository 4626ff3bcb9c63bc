// Code page 437: the glyph of each byte, and the way back from UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quoplem::cp437 {

// The Unicode glyph that a PC screen shows for `byte`; 0 shows as a blank.
char32_t glyph(unsigned char byte);

// The UTF-8 form of every byte's glyph, built once. Reading it needs no allocation,
// so signal handlers may use it once it has been built.
struct Utf8Glyphs {
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<std::uint8_t, 256> size{};
};
const Utf8Glyphs& utf8_glyphs();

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
