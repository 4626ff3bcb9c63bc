// What the program fixes once at its start, before it changes folder: a relative
// COMSPEC and the spelling of the drive.
#include <ostream>
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

class StartSettingsTest : public E2eTest {};

// Both commands run the program in the start folder, never one of the same name in
// the drive root, where the program stands by the second command.
TEST_F(StartSettingsTest, ARelativeComspecIsTakenFromTheStartFolder) {
  add_file("a.txt", "", "1993-12-25 10:05");
  fake_interpreter(real_interpreter_call());
  write_file(drive() / "interpreter.sh",
             "#!/bin/sh\ntouch " + shell_quote(work() / "planted.ran") + "\n");
  fs::permissions(drive() / "interpreter.sh", fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .comspec = "interpreter.sh"}));
  ASSERT_TRUE(wait_done());

  EXPECT_EQ(read_file(work() / "commands.log"), "/C cd\\\n/C dir /-p/s > dir.lis\n");
  EXPECT_FALSE(fs::exists(work() / "planted.ran"));
  ScreenCapture screen = screen_->capture();
  EXPECT_EQ(screen.text(3), entry_line("A", "TXT", "0", "12-25-93", "10:05a")) << screen.dump();
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
}

struct SpellingCase {
  const char* name;
  std::string variable;  // QUOPLEM_DRIVE or HOME
  std::string suffix;    // the drive's path, written from the work folder on
};
void PrintTo(const SpellingCase& c, std::ostream* out) { *out << c.name; }

class DriveSpellingTest : public E2eTest, public testing::WithParamInterface<SpellingCase> {};

TEST_P(DriveSpellingTest, HeadersNameTheDriveCanonically) {
  const SpellingCase& c = GetParam();
  add_file("a.txt", "", "1993-12-25 10:05");
  std::string before = "export " + c.variable + "=" + shell_quote(work().string() + c.suffix);
  if (c.variable == "HOME") before = "unset QUOPLEM_DRIVE; " + before;
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .before = before}));
  ASSERT_TRUE(wait_done());

  EXPECT_TRUE(
      screen_is(screen_->capture(), {literal_row("These are all the files saved on 12-25-93."),
                                     literal_row("Directory of " + drive().string()),
                                     literal_row(entry_line("A", "TXT", "0", "12-25-93", "10:05a")),
                                     literal_row(""), free_line()}));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, DriveSpellingTest,
    testing::Values(SpellingCase{"Dot", "QUOPLEM_DRIVE", "/./drive"},
                    SpellingCase{"DoubleSlash", "QUOPLEM_DRIVE", "//drive"},
                    SpellingCase{"DotDot", "QUOPLEM_DRIVE", "/home/../drive"},
                    SpellingCase{"TrailingSlash", "QUOPLEM_DRIVE", "/drive/"},
                    SpellingCase{"HomeWithAll", "HOME", "/home/.././/drive//"}),
    [](const testing::TestParamInfo<SpellingCase>& p) { return p.param.name; });

// A drive that does not exist is not made up: the run cannot stand in it.
TEST_F(StartSettingsTest, AMissingDriveIsPathNotFound) {
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"},
             .stdin_redirect = "< /dev/null",
             .before = "export QUOPLEM_DRIVE=" + shell_quote(work().string() + "/none/../drive")}));
  ASSERT_TRUE(wait_done());
  // The interpreter's own complaint comes first.
  EXPECT_TRUE(screen_is(screen_->capture(), {literal_row("Invalid directory"), literal_row(""),
                                             failure_line("Path not found")}));
  EXPECT_EQ(status(), 1);
}

}  // namespace
}  // namespace quoplem::e2e
