// What the program fixes once at its start, before it changes folder: the drive, which
// must exist. (Its spellings: platform/drive_test.cc; a relative COMSPEC:
// report/run_test.cc, and from the real program's start folder
// installed_layout_test.cc.)
#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

class StartSettingsTest : public E2eTest {};

// A drive that does not exist is not made up: the run cannot stand in it.
TEST_F(StartSettingsTest, AMissingDriveIsPathNotFound) {
  const std::string given = work().string() + "/none/../drive";
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"},
                                 .stdin_redirect = "< /dev/null",
                                 .before = "export QUOPLEM_DRIVE=" + shell_quote(given)}));
  ASSERT_TRUE(wait_done());
  // The interpreter's own complaint comes first; once the terminal is given back, the
  // path as given, what named it and the system's reason.
  std::vector<Row> rows = {literal_row("Invalid directory"), literal_row(""),
                           failure_line("Path not found")};
  for (const Row& row : wrapped("quoplem: cannot enter the drive '" + given +
                                    "' (named by QUOPLEM_DRIVE): No such file or directory",
                                80)) {
    rows.push_back(row);
  }
  EXPECT_TRUE(screen_is(screen_->capture(), rows));
  EXPECT_EQ(status(), 1);
}

}  // namespace
}  // namespace quoplem::e2e
