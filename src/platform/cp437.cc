/*
 * Maps code page 437 bytes to what a terminal can show, and UTF-8 text back to those bytes.
 * glyph() gives each byte its code point; the UTF-8 table is filled from it, glyphs_in() converts
 * that table's entries into another code set, and from_utf8() goes the other way through
 * from_code_point() and an inverse of the high half. The UTF-8 table and the inverse are built at
 * first use and stay constant afterwards.
 */
#include "platform/cp437.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace quoplem::cp437 {
namespace {

// 0x00-0x1F; 0x00 is a blank cell.
constexpr std::array<char16_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char16_t kDel = 0x2302;
// 0x80-0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Each byte's glyph, already in UTF-8, so that showing a text costs one copy per byte.
struct Utf8Table : GlyphBytes {
  // Three bytes are the most needed, as the glyph tables hold 16-bit code points. For example 0xE1
  // is U+00DF and becomes C3 9F; 0xC4 is U+2500 and becomes E2 94 80.
  Utf8Table() {
    for (int b = 0; b < 256; ++b) {
      char32_t c = glyph(static_cast<unsigned char>(b));
      auto& out = bytes[static_cast<std::size_t>(b)];
      std::uint8_t n = 0;
      if (c < 0x80) {
        out[n++] = static_cast<char>(c);
      } else if (c < 0x800) {
        out[n++] = static_cast<char>(0xC0 | (c >> 6));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out[n++] = static_cast<char>(0xE0 | (c >> 12));
        out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
      }
      size[static_cast<std::size_t>(b)] = n;
    }
  }
};

// Every code point with a byte of its own lies below this one.
constexpr char32_t kInverseEnd = 0x2600;
// inverse() indexes its table by these code points without a check, so a glyph at or past the end
// would be written outside it.
static_assert(std::all_of(kHigh.begin(), kHigh.end(), [](char16_t c) { return c < kInverseEnd; }));

// The byte of each code point from 128 up to kInverseEnd, 0 for none: looked up for
// every character of a name that is not ASCII.
const std::array<unsigned char, kInverseEnd>& inverse() {
  // 0 can mean "none" because the bytes stored here are all 0x80 or above. The glyphs of kLow and
  // kDel are left out, so they have no way back.
  static const auto table = [] {
    std::array<unsigned char, kInverseEnd> t{};
    for (int b = 0x80; b < 0x100; ++b) {
      t[kHigh[static_cast<std::size_t>(b - 0x80)]] = static_cast<unsigned char>(b);
    }
    // Look-alikes that name the same letters.
    t[U'\u03B2'] = 0xE1;  // beta as sharp s
    t[U'\u03BC'] = 0xE6;  // mu as micro
    t[U'\u2126'] = 0xEA;  // ohm as omega
    // The phi symbol, as the small phi U+03C6 that kHigh holds.
    t[U'\u03D5'] = 0xED;
    // The summation sign, as capital sigma.
    t[U'\u2211'] = 0xE4;
    return t;
  }();
  return table;
}

}  // namespace

char32_t glyph(unsigned char byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kDel;
  return kHigh[static_cast<std::size_t>(byte - 0x80)];
}

const GlyphBytes& utf8_glyphs() {
  static const Utf8Table table;
  return table;
}

GlyphBytes glyphs_in(const char* code_set) {
  // iconv_open's failure value, which the interface gives as a number.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto kNoConversion = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));
  GlyphBytes out;
  const GlyphBytes& utf8 = utf8_glyphs();
  iconv_t cd = iconv_open(code_set, "UTF-8");
  for (int b = 0; b < 256; ++b) {
    const auto i = static_cast<std::size_t>(b);
    char one = '?';
    // One byte long are 0x20 to 0x7E and byte 0. 0x7F is not among them: its glyph U+2302 takes
    // three bytes and goes through the conversion.
    if (utf8.size[i] == 1) {
      one = utf8.bytes[i][0];  // ASCII (0 shows as a blank)
    } else if (cd != kNoConversion) {
      // iconv takes a pointer to non-const input and moves it along, so it works on a copy and the
      // shared table stays as built.
      std::array<char, 4> in = utf8.bytes[i];
      char* in_at = in.data();
      std::size_t in_left = utf8.size[i];
      std::array<char, 8> converted{};
      char* out_at = converted.data();
      std::size_t out_left = converted.size();
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state for each glyph
      const bool whole =
          iconv(cd, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1) &&
          in_left == 0;
      const auto length = converted.size() - out_left;
      const auto c = static_cast<unsigned char>(converted[0]);
      // For ISO-8859-1, 0xE1 goes in as C3 9F and comes out as the single byte DF, which is kept.
      // For CP1252, 0x9F comes out as 0x83, in the C1 range, and stays "?".
      if (whole && length == 1 && c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F)) {
        one = converted[0];
      }
    }
    out.bytes[i][0] = one;
    out.size[i] = 1;
  }
  if (cd != kNoConversion) iconv_close(cd);
  return out;
}

void append_glyphs_utf8(std::string_view bytes, std::string* out) {
  const GlyphBytes& t = utf8_glyphs();
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out->append(t.bytes[b].data(), t.size[b]);
  }
}

// Glyphs of the low codes give the fallback: U+263A lies past the table's end, and U+00B6 lies
// within it but finds 0.
unsigned char from_code_point(char32_t code_point, unsigned char fallback) {
  if (code_point >= 0x20 && code_point < 0x7F) return static_cast<unsigned char>(code_point);
  if (code_point < 0x80 || code_point >= kInverseEnd) return fallback;
  unsigned char b = inverse()[code_point];
  return b != 0 ? b : fallback;
}

std::string from_utf8(std::string_view s, unsigned char fallback) {
  // One byte out for each character in, so never more bytes than came in.
  std::string out(s.size(), '\0');
  char* at = out.data();
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      *at++ = static_cast<char>(b0 >= 0x20 && b0 < 0x7F ? b0 : fallback);
      ++i;
      continue;
    }
    // The number of continuation bytes the lead byte calls for. 0x80 to 0xC1 get 0: stray
    // continuation bytes, and the two leads that could only begin overlong forms.
    std::size_t need = b0 >= 0xF0 && b0 <= 0xF4  ? 3
                       : b0 >= 0xE0              ? 2
                       : b0 >= 0xC2 && b0 < 0xE0 ? 1
                                                 : 0;
    // The test for 0xE0 and above also caught 0xF5 to 0xFF, which begin no valid sequence.
    if (b0 > 0xF4) need = 0;
    // The lead byte's payload bits; each continuation byte adds six more. C3 A9 gives 3, then (3
    // << 6) | 0x29 = U+00E9, which is byte 0x82.
    char32_t cp = need == 1 ? (b0 & 0x1Fu) : need == 2 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    bool ok = need > 0;
    for (std::size_t k = 1; ok && k <= need; ++k) {
      if (i + k >= s.size()) {
        ok = false;
        break;
      }
      auto bk = static_cast<unsigned char>(s[i + k]);
      if ((bk & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (bk & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid.
    if (ok && ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      *at++ = static_cast<char>(fallback);
      // Only the lead byte is given up, so decoding resumes at the very next one: E2 41 gives the
      // fallback and then "A", and a sequence cut short gives one fallback for each of its bytes.
      ++i;
      continue;
    }
    *at++ = static_cast<char>(from_code_point(cp, fallback));
    i += need + 1;
  }
  // Multi-byte characters leave unused room at the end, which is cut off here.
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

}  // namespace quoplem::cp437
