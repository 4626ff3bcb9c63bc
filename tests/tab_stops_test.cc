// A tab in a header line on screens of several widths: blanks up to the next stop
// (9, 17, 25, ...), and a stop past the row's end is reached on the next row.
#include <ostream>
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

const std::string kEntry = entry_line("A", "TXT", "1", "12-25-93", "1:00p");

class TabStopsTest : public E2eTest, public testing::WithParamInterface<int> {};

TEST_P(TabStopsTest, ATabReachesItsStopOnTheNextRowWhenTheRowEndsFirst) {
  const int width = GetParam();
  // A short header, and one whose tab begins in the row's last column but one.
  const std::string near_end(static_cast<std::size_t>(width - 2 - 13), 'p');
  write_file(work() / "listing.lis",
             cr_lf_lines({"Directory of ABCD\tX", kEntry, "Directory of " + near_end + "\tY",
                          kEntry, "   1 file(s)"}));
  const std::string comspec =
      fake_interpreter("cp " + shell_quote(work() / "listing.lis") + " dir.lis");
  ASSERT_NO_FATAL_FAILURE(start({.width = width, .args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(wait_done());
  ScreenCapture screen = screen_->capture();
  auto row_of = [&](const std::string& start) {
    for (int row = 1; row <= screen.height(); ++row) {
      if (screen.text(row).starts_with(start)) return row;
    }
    return 0;
  };
  const int short_header = row_of("Directory of ABCD");
  ASSERT_GT(short_header, 0) << screen.dump();
  if (width >= 25) {
    EXPECT_EQ(screen.text(short_header), "Directory of ABCD       X") << screen.dump();
  } else {
    // Blanks to the row's end, then on the next row up to column 9.
    EXPECT_EQ(screen.text(short_header), "Directory of ABCD") << screen.dump();
    EXPECT_EQ(screen.text(short_header + 1), "        X") << screen.dump();
  }
  // From the row's last column but one the next stop lies past the row's end: on the
  // next row, column 9; only when the row ends on a stop (80 columns) is it column 1.
  const int long_header = row_of("Directory of " + near_end);
  ASSERT_GT(long_header, 0) << screen.dump();
  EXPECT_EQ(screen.text(long_header), "Directory of " + near_end) << screen.dump();
  EXPECT_EQ(screen.text(long_header + 1), width % 8 == 0 ? "Y" : "        Y") << screen.dump();
  EXPECT_EQ(status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, TabStopsTest, testing::Values(20, 50, 80, 100, 132),
                         [](const testing::TestParamInfo<int>& p) {
                           return "Width" + std::to_string(p.param);
                         });

}  // namespace
}  // namespace quoplem::e2e
