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

}  // namespace
}  // namespace quoplem::test_support
