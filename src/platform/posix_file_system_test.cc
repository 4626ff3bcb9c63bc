/*
 * Runs PosixFileSystem and name_matches() against real files in a TempFolder made anew for each
 * file test. What comes back is compared with exact errno values, and the folder is then looked at
 * directly. The lock test sets descriptors of one folder against each other, with a second thread
 * for the call that has to wait.
 */
#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "support/files.h"

namespace quoplem {
namespace {

using test_support::TempFolder;

// The device and inode are read once, and the path then holds in turn another file, a link, the
// first file again and nothing. Only the third state may be removed.
TEST(PosixFileSystem, RemoveExactRemovesOnlyThatFile) {
  TempFolder t;
  PosixFileSystem files;
  std::string path = t.file("temp", "x");
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // Another file in its place, and a link to it, are left alone.
  std::string other = t.file("other", "y");
  // A rename keeps the inode, so st goes on describing the file now called "moved".
  ASSERT_EQ(::rename(path.c_str(), (t.path + "/moved").c_str()), 0);
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(files.remove_exact(path, st.st_dev, st.st_ino), ENOENT);
  EXPECT_EQ(t.read("temp"), "y");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The link leads to the very file st describes, so a removal that followed links would take it
  // for a match.
  ASSERT_EQ(::symlink("moved", path.c_str()), 0);
  EXPECT_EQ(files.remove_exact(path, st.st_dev, st.st_ino), ENOENT);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::rename((t.path + "/moved").c_str(), path.c_str()), 0);
  EXPECT_EQ(files.remove_exact(path, st.st_dev, st.st_ino), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(files.remove_exact(path, st.st_dev, st.st_ino), ENOENT);
}

TEST(NameMatches, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  for (const Case& c :
       {Case{"dir.lis", "dir.lis", true}, Case{"dir.lis", "DIR.LIS", false},
        Case{"*.lis", "dir.lis", true}, Case{"d?r.*", "dir.lis", true}, Case{"*", "", true},
        Case{"?", "", false}, Case{"a*b*c", "axxbyyc", true}, Case{"a*b*c", "axxbyy", false}}) {
    EXPECT_EQ(name_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(PosixFileSystem, OpenRefusesWhatIsNotAPlainFile) {
  TempFolder t;
  PosixFileSystem fs;
  std::filesystem::create_directory(t.path + "/folder");
  // Nothing opens this fifo for writing, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(mkfifo((t.path + "/fifo").c_str(), 0644), 0);
  std::string plain = t.file("plain", "x");
  std::filesystem::create_symlink(plain, t.path + "/link");
  int handle = -1;
  EXPECT_EQ(fs.open_read(t.path + "/folder", &handle), EISDIR);
  EXPECT_EQ(fs.open_read(t.path + "/fifo", &handle), EACCES);  // and it did not hang
  EXPECT_EQ(fs.open_read(t.path + "/link", &handle), ELOOP);
  EXPECT_EQ(fs.open_read(t.path + "/missing", &handle), ENOENT);
  ASSERT_EQ(fs.open_read(plain, &handle), 0);
  char buffer[8];
  int error = 0;
  EXPECT_EQ(fs.read(handle, buffer, sizeof buffer, &error), 1);
  EXPECT_EQ(fs.close(handle), 0);
}

TEST(PosixFileSystem, LockFolderWaitsForTheHolderAndSaysSoOnce) {
  TempFolder t;
  PosixFileSystem files;
  int held = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::atomic<int> waits{0};
  std::atomic<bool> locked{false};
  int handle = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The call blocks while held has the lock, so it needs a thread of its own.
  std::thread second([&] {
    EXPECT_TRUE(files.lock_folder(handle, [&] { ++waits; }));
    locked = true;
  });
  while (waits == 0) std::this_thread::yield();
  // The wait is announced before the lock is had, and held is still open, so the second thread
  // cannot be through yet.
  EXPECT_FALSE(locked);
  ::close(held);
  second.join();
  EXPECT_EQ(waits, 1);
  ASSERT_GE(handle, 0);
  // Held now: another open of the folder cannot have it until the handle is closed.
  int other = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // flock() locks belong to the open file, not to the process, so a second open conflicts even
  // here.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(files.close(handle), 0);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);

  // Nothing free to wait for; and a folder open only by its place, which cannot hold
  // such a lock: no lock, no waiting.
  handle = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_TRUE(files.lock_folder(handle, [&] { ++waits; }));
  EXPECT_EQ(files.close(handle), 0);
  handle = ::open(t.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // flock() refuses an O_PATH descriptor with EBADF, which is not the sign of another holder, so
  // waits stays at 1.
  EXPECT_FALSE(files.lock_folder(handle, [&] { ++waits; }));
  EXPECT_EQ(files.close(handle), 0);
  EXPECT_EQ(waits, 1);
}

}  // namespace
}  // namespace quoplem
