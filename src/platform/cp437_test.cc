#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace quoplem::cp437 {
namespace {

std::string shown(const GlyphBytes& glyphs, unsigned char b) {
  return std::string(glyphs.bytes[b].data(), glyphs.size[b]);
}

struct CodeSetCase {
  const char* code_set;
  unsigned char byte;
  const char* expected;
};

class GlyphsInACodeSet : public testing::TestWithParam<CodeSetCase> {};

TEST_P(GlyphsInACodeSet, AreTheSetsOwnByteOrAQuestionMark) {
  const CodeSetCase& c = GetParam();
  EXPECT_EQ(shown(glyphs_in(c.code_set), c.byte), c.expected)
      << c.code_set << " byte " << static_cast<int>(c.byte);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlyphsInACodeSet,
    testing::Values(CodeSetCase{"ISO-8859-1", 0xE1, "\xDF"},  // sharp s
                    CodeSetCase{"ISO-8859-1", 0x80, "\xC7"},  // C cedilla
                    CodeSetCase{"ISO-8859-1", 0xFF, "\xA0"},  // no-break space
                    CodeSetCase{"ISO-8859-1", 0x14, "\xB6"},  // pilcrow, a low code's glyph
                    CodeSetCase{"ISO-8859-1", 0xEA, "?"},     // omega: not in Latin-1
                    CodeSetCase{"ISO-8859-1", 0xC4, "?"},     // box drawing
                    CodeSetCase{"ISO-8859-1", 0x01, "?"},     // smiling face
                    CodeSetCase{"ISO-8859-1", 0x00, " "},     // a blank cell
                    CodeSetCase{"ISO-8859-1", 'A', "A"}, CodeSetCase{"ISO-8859-15", 0xE1, "\xDF"},
                    CodeSetCase{"ISO-8859-7", 0xEA, "\xD9"},  // Greek has omega
                    // The set has them, but at 0x80-0x9F, where a terminal may take
                    // them for C1 controls.
                    CodeSetCase{"CP1252", 0x9F, "?"},  // f with hook, 0x83 there
                    CodeSetCase{"KOI8-R", 0xC4, "?"},  // box drawing at 0x80 there
                    CodeSetCase{"KOI8-R", 0xE1, "?"},
                    // Multi-byte forms have no known width: ASCII only.
                    CodeSetCase{"EUC-JP", 0xE1, "?"}, CodeSetCase{"EUC-JP", 0xC4, "?"},
                    CodeSetCase{"EUC-JP", '\\', "\\"}, CodeSetCase{"NO-SUCH-CODE-SET", 0xE1, "?"},
                    CodeSetCase{"NO-SUCH-CODE-SET", 'z', "z"}),
    [](const testing::TestParamInfo<CodeSetCase>& p) { return "Case" + std::to_string(p.index); });

TEST(GlyphsInACodeSet, NeverGiveAControlByteOrMoreThanOneByte) {
  for (const char* set : {"ISO-8859-1", "ISO-8859-15", "CP1252", "KOI8-R", "EUC-JP", "GB18030"}) {
    const GlyphBytes glyphs = glyphs_in(set);
    for (int b = 0; b < 256; ++b) {
      const auto i = static_cast<unsigned char>(b);
      ASSERT_EQ(glyphs.size[i], 1) << set << " byte " << b;
      const auto shown_byte = static_cast<unsigned char>(glyphs.bytes[i][0]);
      EXPECT_TRUE(shown_byte >= 0x20 && shown_byte != 0x7F &&
                  !(shown_byte >= 0x80 && shown_byte <= 0x9F))
          << set << " byte " << b << " shows as " << static_cast<int>(shown_byte);
    }
  }
}

}  // namespace
}  // namespace quoplem::cp437
