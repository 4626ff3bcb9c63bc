#include "interpreter/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "interpreter/test_support.h"

namespace quoplem::interpreter {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void write_and_close(int fd, const std::string& text) {
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(close(fd), 0);
}

TEST(OutputFileTest, CreatesWithModeLessUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    TempDir dir;
    mode_t old = umask(mask);
    std::string complaint;
    int fd = open_output_file(dir / "dir.lis", false, &complaint);
    umask(old);
    write_and_close(fd, "listing");
    EXPECT_EQ(read_file(dir / "dir.lis"), "listing");
    EXPECT_EQ(mode_of(dir / "dir.lis") & 07777, 0666 & ~mask);
  }
}

TEST(OutputFileTest, ReplacesOrAppendsAWritableFile) {
  TempDir dir;
  std::string complaint;
  write_file(dir / "out", "old text that is longer");
  write_and_close(open_output_file(dir / "out", false, &complaint), "new");
  EXPECT_EQ(read_file(dir / "out"), "new");
  write_and_close(open_output_file(dir / "out", true, &complaint), "+more");
  EXPECT_EQ(read_file(dir / "out"), "new+more");
  // Appending to a file that is not there creates it.
  write_and_close(open_output_file(dir / "fresh", true, &complaint), "x");
  EXPECT_EQ(read_file(dir / "fresh"), "x");
}

// Each refusal leaves everything as it was, for both ">" and ">>".
TEST(OutputFileTest, RefusesWithoutTouchingAnything) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;  // makes "target" (and maybe "real")
  };
  const Case cases[] = {
      {"read-only file (also for the superuser)",
       [](const TempDir& d) {
         write_file(d / "target", "keep me");
         chmod((d / "target").c_str(), 0444);
       }},
      {"read-only file, group and others may write",
       [](const TempDir& d) {
         write_file(d / "target", "keep me");
         chmod((d / "target").c_str(), 0466);
       }},
      {"symbolic link to a writable file",
       [](const TempDir& d) {
         write_file(d / "real", "keep me");
         symlink("real", (d / "target").c_str());
       }},
      {"dangling symbolic link", [](const TempDir& d) { symlink("real", (d / "target").c_str()); }},
      {"folder", [](const TempDir& d) { mkdir((d / "target").c_str(), 0755); }},
      {"fifo without a reader", [](const TempDir& d) { mkfifo((d / "target").c_str(), 0644); }},
  };
  for (const Case& c : cases) {
    for (bool append : {false, true}) {
      TempDir dir;
      c.make(dir);
      mode_t mode_before = mode_of(dir / "target");
      std::string before = S_ISREG(mode_before) ? read_file(dir / "target") : "";
      std::string complaint;
      int fd = open_output_file(dir / "target", append, &complaint);
      EXPECT_EQ(fd, -1) << c.what;
      if (fd >= 0) close(fd);
      EXPECT_EQ(complaint, "Access denied") << c.what;
      EXPECT_EQ(mode_of(dir / "target"), mode_before) << c.what;
      if (S_ISREG(mode_before)) {
        EXPECT_EQ(read_file(dir / "target"), before) << c.what;
      }
      if (S_ISLNK(mode_before) && exists(dir / "real")) {
        EXPECT_EQ(read_file(dir / "real"), "keep me") << c.what;
      } else {
        EXPECT_FALSE(exists(dir / "real")) << c.what;
      }
    }
  }
}

TEST(OutputFileTest, MissingFolderCannotBeCreated) {
  TempDir dir;
  std::string complaint;
  EXPECT_EQ(open_output_file(dir / "no/such/file", false, &complaint), -1);
  EXPECT_EQ(complaint, "File creation error");
}

}  // namespace
}  // namespace quoplem::interpreter
