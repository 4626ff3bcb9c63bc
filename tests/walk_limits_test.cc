// A whole run under a limit of few descriptors: what the program holds and hands its
// interpreter down leaves the walk enough. (The walk under every limit:
// interpreter/walker_test.cc; reads that fail: interpreter/hostile_drive_test.cc.)
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

class WalkLimitsTest : public E2eTest {
 protected:
  // Below `relative` (in the drive): four folders to a folder, `levels` deep, each with
  // one file of 12-25-93; and a chain of 40 folders beside them, each with one too.
  // The number of folders with a match, the drive root included.
  int make_drive(int levels) {
    int folders = make_tree("", levels);
    std::string chain = "chain";
    for (int i = 0; i < 40; ++i, chain += "/link") {
      add_file(chain + "/c.txt", "", "1993-12-25 09:00");
      ++folders;
    }
    return folders;
  }

 private:
  int make_tree(const std::string& relative, int levels) {
    add_file(relative + "a.txt", "", "1993-12-25 10:05");
    int folders = 1;
    if (levels == 0) return folders;
    for (int i = 0; i < 4; ++i) {
      folders += make_tree(relative + "folder" + std::to_string(i) + "/", levels - 1);
    }
    return folders;
  }
};

// With 16 descriptors in all, the report still has the match of every folder.
TEST_F(WalkLimitsTest, FewDescriptorsListEveryFolder) {
  const int folders = make_drive(4);
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"}, .stdout_file = "out.txt", .before = "ulimit -n 16"}));
  ASSERT_TRUE(wait_done());
  const std::string out = read_file(work() / "out.txt");
  EXPECT_EQ(count_of(out, "\r\nDirectory of "), static_cast<std::size_t>(folders)) << out;
  EXPECT_EQ(count_of(out, " 12-25-93 "), static_cast<std::size_t>(folders));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

}  // namespace
}  // namespace quoplem::e2e
