#include "interpreter/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "interpreter/test_support.h"

namespace quoplem::interpreter {
namespace {

using testing::make_file;
using testing::make_folder;
using testing::TempDir;

int open_descriptors() {
  DIR* d = opendir("/proc/self/fd");
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n - 3;  // ".", ".." and the one opendir holds
}

// Notes each folder as "depth:name:entry,entry,..." and the most descriptors seen open.
class Recorder final : public FolderSink {
 public:
  bool on_folder(std::size_t depth, std::string_view name,
                 const FolderContents& contents) override {
    std::string line = std::to_string(depth) + ":" + std::string(name) + ":";
    for (const Entry& e : contents.entries) {
      line += std::string(contents.name(e)) + (e.folder ? "/" : "") + ",";
    }
    seen.push_back(line);
    most_open = std::max(most_open, open_descriptors());
    return true;
  }
  std::vector<std::string> seen;
  int most_open = 0;
};

// Runs a walk from `root` and checks that it gave back every descriptor.
Recorder walk_from(const std::string& root, const WalkOptions& options, int* open_at_start) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  *open_at_start = open_descriptors();
  Recorder recorder;
  EXPECT_EQ(walk(fd, options, &recorder), 0);
  EXPECT_EQ(open_descriptors(), *open_at_start) << "descriptors left open";
  close(fd);
  return recorder;
}

const WalkOptions kOptionSets[] = {
    {true, 128, true, 1, {}},
    {true, 2, true, 1, {}},   // every step back up reopens, by chains of names
    {true, 3, false, 1, {}},  // ... one name at a time
    {true, 128, true, 7, {}},
    {true, 30, true, 7, {}},   // seven readers and one descriptor to keep between them
    {true, 10, false, 2, {}},  // two readers, one name at a time
};

TEST(WalkerTest, DepthFirstInNameOrderSkippingHiddenLinksAndOtherTypes) {
  TempDir dir;
  make_folder(dir / "b");
  make_folder(dir / "a");
  make_folder(dir / "a/y");
  make_folder(dir / "a/x");
  make_folder(dir / "a/x/inner");
  make_folder(dir / "B");
  make_folder(dir / ".hidden");
  make_file(dir / ".hidden/secret", 1, 0);
  make_file(dir / ".dotfile", 1, 0);
  make_file(dir / "a/x/inner/f", 1, 0);
  make_file(dir / "c", 1, 0);
  symlink("a", (dir / "link").c_str());
  symlink("c", (dir / "filelink").c_str());
  mkfifo((dir / "fifo").c_str(), 0644);

  const std::vector<std::string> expected = {
      "0::B/,a/,b/,c,", "1:B:", "1:a:x/,y/,", "2:x:inner/,", "3:inner:f,", "2:y:", "1:b:",
  };
  for (const WalkOptions& options : kOptionSets) {
    int open_at_start = 0;
    Recorder r = walk_from(dir.path(), options, &open_at_start);
    EXPECT_EQ(r.seen, expected) << "max_open " << options.max_open << " threads "
                                << options.threads;
  }

  WalkOptions one_folder;
  one_folder.subfolders = false;
  int open_at_start = 0;
  EXPECT_EQ(walk_from(dir.path(), one_folder, &open_at_start).seen,
            std::vector<std::string>{"0::B/,a/,b/,c,"});
}

TEST(WalkerTest, DeepTreeWithSiblingsStaysWithinTheDescriptorBudget) {
  // 400 levels of "d", each also holding an empty "e": after the bottom the walk climbs
  // back through all 400 levels, where the parents' descriptors were given up.
  constexpr int kDepth = 400;
  TempDir dir;
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, "e", 0755), 0);
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  close(fd);

  std::vector<std::string> expected;
  for (int depth = 0; depth <= kDepth; ++depth) {
    expected.push_back(std::to_string(depth) + ":" + (depth == 0 ? "" : "d") + ":" +
                       (depth < kDepth ? "d/,e/," : ""));
  }
  for (int depth = kDepth; depth >= 1; --depth) expected.push_back(std::to_string(depth) + ":e:");

  for (const WalkOptions& options : kOptionSets) {
    int open_at_start = 0;
    Recorder r = walk_from(dir.path(), options, &open_at_start);
    EXPECT_EQ(r.seen, expected) << "max_open " << options.max_open << " threads "
                                << options.threads;
    // The start folder is the caller's; the walk may add max_open - 1 more.
    EXPECT_LE(r.most_open, open_at_start + static_cast<int>(options.max_open) - 1)
        << "max_open " << options.max_open << " threads " << options.threads;
  }
}

TEST(WalkerTest, FoldersRemovedDuringTheWalk) {
  // Just before "a/x" is opened it is removed with its file: it stays listed in "a"
  // and is not entered. Just before "b" is opened its subfolder "y" goes: "b" is
  // entered and shows no entries. The same for every thread count.
  const std::vector<std::string> expected = {
      "0::a/,b/,c/,",
      "1:a:x/,",
      "1:b:",
      "1:c:f,",
  };
  for (const WalkOptions& base : kOptionSets) {
    TempDir dir;
    make_folder(dir / "a");
    make_folder(dir / "a/x");
    make_file(dir / "a/x/f", 1, 0);
    make_folder(dir / "b");
    make_folder(dir / "b/y");
    make_folder(dir / "c");
    make_file(dir / "c/f", 1, 0);
    WalkOptions options = base;
    options.before_open = [&dir](std::size_t depth, std::string_view name) {
      if (depth == 2 && name == "x") {
        unlink((dir / "a/x/f").c_str());
        rmdir((dir / "a/x").c_str());
      } else if (depth == 1 && name == "b") {
        rmdir((dir / "b/y").c_str());
      }
    };
    int open_at_start = 0;
    Recorder r = walk_from(dir.path(), options, &open_at_start);
    EXPECT_EQ(r.seen, expected) << "max_open " << options.max_open << " threads "
                                << options.threads;
  }
}

TEST(WalkerTest, EndsEarlyWhenTheSinkSaysSo) {
  // A sink that stops at the third folder, while readers are ahead of it: nothing more
  // arrives and every descriptor is given back.
  class StopAtThird final : public FolderSink {
   public:
    bool on_folder(std::size_t, std::string_view name, const FolderContents&) override {
      seen.emplace_back(name);
      return seen.size() < 3;
    }
    std::vector<std::string> seen;
  };
  TempDir dir;
  for (int i = 0; i < 50; ++i) {
    std::string top = dir / ("t" + std::to_string(100 + i));
    make_folder(top);
    for (int j = 0; j < 5; ++j) make_folder(top + "/s" + std::to_string(j));
  }
  for (const WalkOptions& options : kOptionSets) {
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int open_at_start = open_descriptors();
    StopAtThird sink;
    EXPECT_EQ(walk(fd, options, &sink), 0);
    EXPECT_EQ(sink.seen, (std::vector<std::string>{"", "t100", "s0"}));
    EXPECT_EQ(open_descriptors(), open_at_start) << "threads " << options.threads;
    close(fd);
  }
}

TEST(WalkerTest, ThreadCountFromTheSetting) {
  EXPECT_EQ(walk_threads("1"), 1u);
  EXPECT_EQ(walk_threads("7"), 7u);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::size_t expected = std::min<std::size_t>(static_cast<std::size_t>(CPU_COUNT(&set)), 8);
  for (const char* setting : {static_cast<const char*>(nullptr), "", "0", "-2", "x", "3x"}) {
    EXPECT_EQ(walk_threads(setting), expected) << (setting ? setting : "(unset)");
  }
}

TEST(WalkerTest, UnreadableStartFolderIsReported) {
  Recorder recorder;
  WalkOptions options;
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_NE(walk(fd, options, &recorder), 0);
  EXPECT_TRUE(recorder.seen.empty());
  close(fd);
}

}  // namespace
}  // namespace quoplem::interpreter
