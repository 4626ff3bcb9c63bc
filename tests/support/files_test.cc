// The folders every test drive is made in: chains far deeper than PATH_MAX are made,
// and go with their temporary folder.
#include "support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <string>

namespace quoplem::test_support {
namespace {

TEST(TempDirTest, ChainsDeeperThanPathMaxAreMadeAndGoWithTheFolder) {
  std::string path;
  {
    // The inner scope ends the folder's life before the check that its path is gone.
    TempDir dir;
    path = dir.path();
    char canonical[PATH_MAX];
    ASSERT_NE(realpath(path.c_str(), canonical), nullptr);
    EXPECT_EQ(path, canonical);

    // "d" 600 levels deep (far past PATH_MAX), "e" beside it at levels 0, 3, 6, ...
    const ChainShape shape{
        .depth = 600, .name = std::string(10, 'd'), .sibling = "e", .sibling_every = 3};
    const int last = make_chain(dir.path(), shape);
    ASSERT_GE(last, 0);
    // Walks down from the top again, independently of the descriptor make_chain returned. Each
    // level adds 11 bytes to the path, 6600 in all, so only steps relative to an open folder can
    // get there.
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < shape.depth && fd >= 0; ++level) {
      EXPECT_EQ(faccessat(fd, "e", F_OK, 0) == 0, level % 3 == 0) << "level " << level;
      int next = openat(fd, shape.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      // A failed openat leaves -1 here, which ends the loop and trips the assertion after it.
      fd = next;
    }
    ASSERT_GE(fd, 0) << "the chain is too short";
    struct stat walked;
    struct stat given;
    ASSERT_EQ(fstat(fd, &walked), 0);
    ASSERT_EQ(fstat(last, &given), 0);
    // Inode and device number together identify a folder, so equal pairs mean both descriptors
    // reached the same one.
    EXPECT_TRUE(walked.st_ino == given.st_ino && walked.st_dev == given.st_dev)
        << "the descriptor is not of the last folder";
    EXPECT_EQ(faccessat(fd, shape.name.c_str(), F_OK, 0), -1) << "the chain is too long";
    EXPECT_EQ(faccessat(fd, "e", F_OK, 0), -1) << "the last folder holds nothing";
    close(fd);
    close(last);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{std::string(10, 'd'), "e"}));
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " is left";
}

TEST(TempDirTest, AFolderItsOwnerMayNotEnterGoesAsWell) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    make_folder(dir / "sub");
    // The folder "deeper" is not there yet; write_file makes it on the way.
    write_file(dir / "sub/deeper/file", "text");
    EXPECT_EQ(read_file(dir / "sub/deeper/file"), "text");
    // Without any rights an ordinary owner can neither list nor enter the folder, so the
    // destructor must restore them before rm can empty it.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " is left";
}

}  // namespace
}  // namespace quoplem::test_support
