// The capture parser that every screen assertion rests on.
#include "support/tmux_screen.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quoplem::test_support {
namespace {

TEST(ScreenCaptureTest, CarriesTheColourAcrossLinesAndResets) {
  // Shaped like tmux's own output: colours only on change, 0 then the colours again.
  ScreenCapture screen = ScreenCapture::parse(
      "\x1b[31mred1\nred2\n\n\x1b[1;5m\x1b[32m\x1b[49mX\x1b[0;5m\x1b[32m\x1b[49mY\n"
      "\x1b[0mplain \xe2\x94\x80\x1b[38;5;31mZ\x1b[96mb\n",
      6);
  EXPECT_EQ(screen.texts(), (std::vector<std::string>{"red1", "red2", "", "XY", "plain ─Zb", ""}));
  EXPECT_EQ(screen.foregrounds(1), std::set<int>{31});
  EXPECT_EQ(screen.foregrounds(2), std::set<int>{31});
  EXPECT_EQ(screen.foregrounds(4), std::set<int>{32});
  // An indexed colour 31 is not SGR 31; 96 is bright cyan, not cyan.
  EXPECT_EQ(screen.foregrounds(5), (std::set<int>{39, 96, 1031}));
}

std::string pen_of(const ScreenCapture::Cell& c) {
  return c.glyph + " " + std::to_string(c.fg) + ";" + std::to_string(c.bg) + (c.blink ? ";5" : "");
}

TEST(ScreenCaptureTest, EachCellHasItsBackgroundAndBlinkAsWell) {
  ScreenCapture screen = ScreenCapture::parse(
      "\x1b[31;40ma\x1b[5;104mb\x1b[25mc\x1b[48;5;4md\x1b[0me\n"
      "\x1b[93;43;5mf\x1b[39;49mg\n",
      3);
  EXPECT_EQ(pen_of(screen.cell(1, 1)), "a 31;40");
  EXPECT_EQ(pen_of(screen.cell(1, 2)), "b 31;104;5");
  EXPECT_EQ(pen_of(screen.cell(1, 3)), "c 31;104");
  EXPECT_EQ(pen_of(screen.cell(1, 4)), "d 31;1004") << "an indexed background is no SGR code";
  EXPECT_EQ(pen_of(screen.cell(1, 5)), "e 39;49") << "0 resets all";
  EXPECT_EQ(pen_of(screen.cell(2, 1)), "f 93;43;5") << "the pen carries over the line end";
  EXPECT_EQ(pen_of(screen.cell(2, 2)), "g 39;49;5");
  // What tmux left out: past a row's end, and rows it did not send.
  EXPECT_EQ(pen_of(screen.cell(1, 6)), " 0;0");
  EXPECT_EQ(pen_of(screen.cell(3, 1)), " 0;0");
  EXPECT_EQ(pen_of(screen.cell(4, 1)), " 0;0");
}

}  // namespace
}  // namespace quoplem::test_support
