#include "interpreter/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/signals.h"
#include "support/files.h"
#include "support/fixtures/lacking.h"
#include "support/wait.h"

namespace quoplem::interpreter {
namespace {

using test_support::kDeadline;
using test_support::make_chain;
using test_support::make_file;
using test_support::make_folder;
using test_support::read_file;
using test_support::TempDir;
using test_support::wait_until;
using test_support::write_file;

int open_descriptors() {
  DIR* d = opendir("/proc/self/fd");
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n - 3;  // ".", ".." and the one opendir holds
}

// The RLIMIT_NOFILE that leaves exactly `room` descriptors to be opened: descriptors
// inherited at high numbers (a shell's, a job server's) lie above it and take none.
rlim_t limit_leaving(int room) {
  std::set<int> open;
  DIR* d = opendir("/proc/self/fd");
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') open.insert(std::stoi(e->d_name));
  }
  open.erase(dirfd(d));
  closedir(d);
  int free = 0;
  int limit = 0;
  for (; free < room; ++limit) {
    if (open.count(limit) == 0) ++free;
  }
  return static_cast<rlim_t>(limit);
}

// Whether openat2 takes paths here (a sandbox may filter it out).
bool openat2_works() {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
  if (fd < 0) return false;
  close(static_cast<int>(fd));
  return true;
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

// One thread and several; with room to keep folders open and with none (every folder
// beneath the start reopened by a path from it), by chains of names or one name a call.
const WalkOptions kOptionSets[] = {
    {.threads = 1},
    {.max_open = 3, .threads = 1},  // nothing retained: every folder by a path from the start
    {.max_open = 4, .path_opens = false, .threads = 1},  // one retained, one name per call
    {.threads = 7},
    {.max_open = 20, .threads = 7},  // seven threads and few to keep between them
    {.max_open = 9, .path_opens = false, .threads = 3},
    {.threads = 31},
};

std::string describe(const WalkOptions& options) {
  return "max_open " + std::to_string(options.max_open) + " threads " +
         std::to_string(options.threads) + (options.path_opens ? "" : " one name a call");
}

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
    EXPECT_EQ(r.seen, expected) << describe(options);
  }

  const WalkOptions one_folder{.subfolders = false};
  int open_at_start = 0;
  EXPECT_EQ(walk_from(dir.path(), one_folder, &open_at_start).seen,
            std::vector<std::string>{"0::B/,a/,b/,c,"});
}

// Entries are sorted by their first eight bytes first: names that share them, that
// begin one another, or differ in a byte past 127 still come in byte order.
TEST(WalkerTest, AFoldersEntriesComeInByteOrderOfTheirNames) {
  TempDir dir;
  std::vector<std::string> names = {"abcdefgh",          "abcdefgh2", "abcdefgh10",
                                    "abcdefg",           "abcdefgi",  "abcdefg\xc3\xa9",
                                    "abcdefgh\xc3\xa9",  "b",         "Abcdefgh1",
                                    "\xc3\xa9t\xc3\xa9", "z",         "abcdefgh1"};
  for (const std::string& n : names) make_file(dir / n, 1, 0);
  std::sort(names.begin(), names.end());
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  FolderContents contents;
  std::vector<char> buffer;
  ASSERT_EQ(read_folder(fd, &contents, &buffer), 0);
  close(fd);
  std::vector<std::string> got;
  got.reserve(contents.entries.size());
  for (const Entry& e : contents.entries) got.emplace_back(contents.name(e));
  EXPECT_EQ(got, names);
}

TEST(WalkerTest, DeepTreeWithSiblingsStaysWithinTheDescriptorBudget) {
  // 400 levels of "d", each also holding an empty "e": after the bottom the walk climbs
  // back through all 400 levels, where the parents' descriptors were given up.
  constexpr int kDepth = 400;
  TempDir dir;
  close(make_chain(dir.path(), {.depth = kDepth, .name = "d", .sibling = "e"}));

  std::vector<std::string> expected;
  for (int depth = 0; depth <= kDepth; ++depth) {
    expected.push_back(std::to_string(depth) + ":" + (depth == 0 ? "" : "d") + ":" +
                       (depth < kDepth ? "d/,e/," : ""));
  }
  for (int depth = kDepth; depth >= 1; --depth) expected.push_back(std::to_string(depth) + ":e:");

  for (const WalkOptions& options : kOptionSets) {
    int open_at_start = 0;
    Recorder r = walk_from(dir.path(), options, &open_at_start);
    EXPECT_EQ(r.seen, expected) << describe(options);
    // The start folder is the caller's; the walk may add max_open - 1 more.
    if (options.max_open != 0) {
      EXPECT_LE(r.most_open, open_at_start + static_cast<int>(options.max_open) - 1)
          << describe(options);
    }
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
    options.hooks.before_open = [&dir](std::size_t depth, std::string_view name) {
      if (depth == 2 && name == "x") {
        unlink((dir / "a/x/f").c_str());
        rmdir((dir / "a/x").c_str());
      } else if (depth == 1 && name == "b") {
        rmdir((dir / "b/y").c_str());
      }
    };
    int open_at_start = 0;
    Recorder r = walk_from(dir.path(), options, &open_at_start);
    EXPECT_EQ(r.seen, expected) << describe(options);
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
    EXPECT_EQ(open_descriptors(), open_at_start) << describe(options);
    close(fd);
  }
}

TEST(WalkerTest, ThreadCountFromTheSetting) {
  EXPECT_EQ(walk_threads("1"), 1u);
  EXPECT_EQ(walk_threads("7"), 7u);
  EXPECT_EQ(walk_threads("1000000"), 1024u);
  // Without a number: one thread for each processor this process may run on, whatever
  // the machine has. The test holds itself to one processor, then to two where it may.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<std::size_t> allowed;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  }
  ASSERT_FALSE(allowed.empty());
  for (std::size_t count = 1; count <= allowed.size(); ++count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    for (const char* setting : {static_cast<const char*>(nullptr), "", "0", "-2", "x", "3x"}) {
      EXPECT_EQ(walk_threads(setting), count) << (setting ? setting : "(unset)");
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(WalkerTest, UnreadableStartFolderIsReported) {
  Recorder recorder;
  WalkOptions options;
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_NE(walk(fd, options, &recorder), 0);
  EXPECT_TRUE(recorder.seen.empty());
  close(fd);
}

// a/ (f1, x/ (g)), b/ (h): the tree the fault cases work on.
void make_small_tree(const TempDir& dir) {
  make_folder(dir / "a");
  make_file(dir / "a/f1", 1, 0);
  make_folder(dir / "a/x");
  make_file(dir / "a/x/g", 1, 0);
  make_folder(dir / "b");
  make_file(dir / "b/h", 1, 0);
}
const std::vector<std::string> kSmallTree = {"0::a/,b/,", "1:a:f1,x/,", "2:x:g,", "1:b:h,"};
const std::vector<std::string> kWithoutX = {"0::a/,b/,", "1:a:f1,x/,", "1:b:h,"};
const std::vector<std::string> kXWithoutG = {"0::a/,b/,", "1:a:f1,x/,", "2:x:", "1:b:h,"};

// A fault that strikes the calls named `target` (a folder or entry name): the first
// one only, or every one.
decltype(WalkHooks::fault) fault_at(WalkCall call, const std::string& target, int error,
                                    bool every_time) {
  auto struck = std::make_shared<std::atomic<bool>>(false);
  return [=](WalkCall c, std::string_view name) {
    if (c != call || name != target) return 0;
    if (!every_time && struck->exchange(true)) return 0;
    return error;
  };
}

// What may be passed over is (a folder that may not be read, one that vanished or
// became a link or a mount, an entry gone or not ours to examine); anything else loses
// entries and fails the walk with its errno.
TEST(WalkerTest, FailuresThatLoseEntriesEndTheWalk) {
  struct Case {
    const char* what;
    WalkCall call;
    const char* target;
    int error;
    int returned;                     // by walk()
    std::vector<std::string> listed;  // when it returned 0
  };
  const Case cases[] = {
      {"x may not be opened", WalkCall::kOpen, "x", EACCES, 0, kWithoutX},
      {"x vanished", WalkCall::kOpen, "x", ENOENT, 0, kWithoutX},
      {"x became a file", WalkCall::kOpen, "x", ENOTDIR, 0, kWithoutX},
      {"x became a link", WalkCall::kOpen, "x", ELOOP, 0, kWithoutX},
      {"x became a mount", WalkCall::kOpen, "x", EXDEV, 0, kWithoutX},
      {"x removed while read", WalkCall::kRead, "x", ENOENT, 0, kWithoutX},
      {"g vanished", WalkCall::kExamine, "g", ENOENT, 0, kXWithoutG},
      {"g not ours to examine", WalkCall::kExamine, "g", EACCES, 0, kXWithoutG},
      {"I/O error opening x", WalkCall::kOpen, "x", EIO, EIO, {}},
      {"no memory opening x", WalkCall::kOpen, "x", ENOMEM, ENOMEM, {}},
      {"I/O error reading x", WalkCall::kRead, "x", EIO, EIO, {}},
      {"I/O error reading the start", WalkCall::kRead, "", EIO, EIO, {}},
      {"I/O error examining g", WalkCall::kExamine, "g", EIO, EIO, {}},
      {"I/O error examining f1", WalkCall::kExamine, "f1", EIO, EIO, {}},
  };
  TempDir dir;
  make_small_tree(dir);
  for (const Case& c : cases) {
    for (std::size_t threads : {std::size_t{1}, std::size_t{7}}) {
      WalkOptions options = WalkOptions{.threads = threads};
      options.hooks.fault = fault_at(c.call, c.target, c.error, true);
      int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      int open_at_start = open_descriptors();
      Recorder r;
      EXPECT_EQ(walk(fd, options, &r), c.returned) << c.what << ", threads " << threads;
      if (c.returned == 0) {
        EXPECT_EQ(r.seen, c.listed) << c.what << ", threads " << threads;
      }
      EXPECT_EQ(open_descriptors(), open_at_start) << c.what << ", threads " << threads;
      close(fd);
    }
  }
}

// EMFILE or ENFILE: the walk gives up descriptors of its own that it retained and tries
// again, and fails only where it holds none of its own.
TEST(WalkerTest, DescriptorsThatCannotBeHad) {
  TempDir dir;
  make_small_tree(dir);
  make_folder(dir / "a/x/y");
  const std::vector<std::string> whole = {"0::a/,b/,", "1:a:f1,x/,", "2:x:g,y/,", "3:y:", "1:b:h,"};
  struct Case {
    const char* what;
    WalkOptions options;
    const char* target;
    int error;
    bool every_time;
    int returned;
  };
  const Case cases[] = {
      // "a" and "x" are retained for their subfolders when "y" is to be opened.
      {"once, with folders retained", WalkOptions{.threads = 1}, "y", EMFILE, false, 0},
      {"once, system-wide, with folders retained", WalkOptions{.threads = 1}, "y", ENFILE, false,
       0},
      {"once, seven threads", WalkOptions{.threads = 7}, "y", EMFILE, false, 0},
      // Nothing is retained, so "y" comes by a path from the start: "a/x" first.
      {"once, nothing retained", WalkOptions{.max_open = 3, .threads = 1}, "a/x", EMFILE, false, 0},
      {"always, nothing of its own open", WalkOptions{.max_open = 3, .threads = 1}, "a", EMFILE,
       true, EMFILE},
  };
  for (const Case& c : cases) {
    WalkOptions options = c.options;
    options.hooks.fault = fault_at(WalkCall::kOpen, c.target, c.error, c.every_time);
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int open_at_start = open_descriptors();
    Recorder r;
    EXPECT_EQ(walk(fd, options, &r), c.returned) << c.what;
    if (c.returned == 0) {
      EXPECT_EQ(r.seen, whole) << c.what;
    }
    EXPECT_EQ(open_descriptors(), open_at_start) << c.what;
    close(fd);
  }
}

// Memory that runs out on the way down to a folder, from an ancestor through folders
// that hold no descriptor, leaves none of the descriptors open that were opened on the
// way: the walk, which has no other thread to go on with, fails with ENOMEM.
TEST(WalkerTest, MemoryThatRunsOutOnTheWayDownLeavesNoDescriptor) {
  TempDir dir;
  make_small_tree(dir);
  for (bool paths : {true, false}) {
    // Nothing retained: "x" is opened from the start folder, through "a".
    WalkOptions options{.max_open = 3, .path_opens = paths, .threads = 1};
    options.hooks.fault = [](WalkCall call, std::string_view name) {
      if (call == WalkCall::kOpen && name == "x") throw std::bad_alloc();
      return 0;
    };
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int open_at_start = open_descriptors();
    Recorder r;
    EXPECT_EQ(walk(fd, options, &r), ENOMEM) << paths;
    EXPECT_EQ(open_descriptors(), open_at_start) << "paths " << paths;
    close(fd);
  }
}

// However few descriptors RLIMIT_NOFILE leaves, a wide and deep tree, and a chain of 40
// folders beside it, are listed whole, on one thread, several or one for every
// processor; with room for one descriptor alone that takes openat2, else the walk
// fails with EMFILE rather than leave folders out. (Limits of 16, 20 and 32 leave the
// interpreter's walk room for 10, 14 and 26 when it runs by itself, with the standard
// three, its output file, the file's folder and the start folder open; for 8, 12 and
// 24 under quoplem, which also hands it the drive's descriptor and one for its notes.)
TEST(WalkerTest, BudgetFollowsTheDescriptorLimit) {
  TempDir dir;
  std::vector<std::string> level = {dir.path()};
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<std::string> next;
    for (const std::string& folder : level) {
      for (int i = 0; i < 5; ++i) {
        next.push_back(folder + "/d" + std::to_string(i));
        make_folder(next.back());
        make_file(next.back() + "/f", 1, 0);
      }
    }
    level = next;
  }
  std::string chain = dir / "chain";
  for (int i = 0; i < 40; ++i, chain += "/link") make_folder(chain);
  int reference_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(reference_fd, 0);
  Recorder reference;
  ASSERT_EQ(walk(reference_fd, WalkOptions{.threads = 1}, &reference), 0);
  ASSERT_EQ(reference.seen.size(), 1u + 5 + 25 + 125 + 625 + 40);

  bool paths = openat2_works();
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int room : {1, 2, 4, 8, 10, 12, 14, 24, 26}) {
    for (std::size_t threads : {std::size_t{1}, std::size_t{4}, walk_threads(nullptr)}) {
      rlimit tight = saved;
      tight.rlim_cur = limit_leaving(room);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
      Recorder r;
      int result = walk(reference_fd, WalkOptions{.threads = threads}, &r);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      if (room == 1 && !paths) {
        EXPECT_EQ(result, EMFILE) << "threads " << threads;
        continue;
      }
      EXPECT_EQ(result, 0) << "room " << room << " threads " << threads;
      EXPECT_TRUE(r.seen == reference.seen)
          << "room " << room << " threads " << threads << ": " << r.seen.size() << " folders";
    }
  }
  close(reference_fd);
}

// The signal handlers' hooks run on the calling thread alone: the walk's other threads
// hold off every signal the handlers take, but for the two that the system sends to the
// thread whose own write brings them on (SIGPIPE, SIGXFSZ). The calling thread's own
// mask stays as it was.
TEST(WalkerTest, OtherThreadsHoldTheHandledSignalsOff) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) make_folder(dir / ("t" + std::to_string(i)));
  sigset_t held = signals::handled();
  sigdelset(&held, SIGPIPE);
  sigdelset(&held, SIGXFSZ);
  sigset_t callers;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &callers), 0);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  int others = 0;
  std::set<std::string> wrong;
  WalkOptions options{.threads = 4};
  options.hooks.before_open = [&](std::size_t, std::string_view) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    const bool on_caller = std::this_thread::get_id() == caller;
    {
      std::lock_guard lock(mutex);
      for (int signal = 1; signal < NSIG; ++signal) {
        const bool expected =
            on_caller ? sigismember(&callers, signal) == 1 : sigismember(&held, signal) == 1;
        if ((sigismember(&mask, signal) == 1) != expected) {
          wrong.insert(std::string(on_caller ? "calling thread: " : "other thread: ") +
                       strsignal(signal) + (expected ? " not held" : " held"));
        }
      }
      if (!on_caller) ++others;
    }
    // The calling thread leaves the other folders to the others until one has opened one.
    if (on_caller) {
      EXPECT_TRUE(wait_until(
          [&] {
            std::lock_guard lock(mutex);
            return others > 0;
          },
          kDeadline, std::chrono::milliseconds(1)));
    }
  };
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Recorder r;
  EXPECT_EQ(walk(fd, options, &r), 0);
  close(fd);
  EXPECT_EQ(r.seen.size(), 41u);
  EXPECT_GT(others, 0);
  std::string list;
  for (const std::string& w : wrong) list += w + "\n";
  EXPECT_TRUE(wrong.empty()) << list;
}

// A thread that cannot be started means fewer threads, down to the calling one alone.
TEST(WalkerTest, ThreadsThatCannotBeHad) {
  // Notes which threads prepare folders. On the calling thread's second folder (the
  // first, the start, is read before any other thread starts) it waits until another
  // thread has prepared one, where threads were started: so each started thread gets
  // its chance to serve, whatever the schedule, and a walk that starts none fails.
  class ThreadNoter final : public FolderSink {
   public:
    explicit ThreadNoter(bool wait_for_another) : wait_for_another_(wait_for_another) {}
    void prepare(FolderContents*, Scratch*) override {
      const bool on_caller = std::this_thread::get_id() == caller_;
      {
        std::lock_guard lock(mutex);
        readers.insert(std::this_thread::get_id());
        if (!on_caller || ++caller_folders_ != 2 || !wait_for_another_) return;
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < until) {
        {
          std::lock_guard lock(mutex);
          if (readers.size() > 1) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      waited_in_vain = true;
    }
    bool on_folder(std::size_t, std::string_view name, const FolderContents&) override {
      seen.emplace_back(name);
      return true;
    }
    std::mutex mutex;
    std::set<std::thread::id> readers;
    std::vector<std::string> seen;
    std::atomic<bool> waited_in_vain{false};

   private:
    const bool wait_for_another_;
    const std::thread::id caller_ = std::this_thread::get_id();
    int caller_folders_ = 0;
  };
  TempDir dir;
  for (int i = 0; i < 200; ++i) {
    make_folder(dir / ("t" + std::to_string(i)));
    make_file(dir / ("t" + std::to_string(i)) + "/f", 1, 0);
  }
  for (int started : {0, 2}) {
    WalkOptions options = WalkOptions{.threads = 8};
    auto starts = std::make_shared<std::atomic<int>>(0);
    options.hooks.fault = [=](WalkCall call, std::string_view) {
      return call == WalkCall::kStartThread && starts->fetch_add(1) >= started ? EAGAIN : 0;
    };
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ThreadNoter sink(started > 0);
    EXPECT_EQ(walk(fd, options, &sink), 0) << started;
    EXPECT_EQ(sink.seen.size(), 201u) << started;
    EXPECT_FALSE(sink.waited_in_vain.load()) << started << ": no other thread prepared a folder";
    EXPECT_LE(sink.readers.size(), static_cast<std::size_t>(started) + 1) << started;
    if (started == 0) {
      EXPECT_EQ(sink.readers.size(), 1u);
      EXPECT_EQ(sink.readers.count(std::this_thread::get_id()), 1u);
    } else {
      EXPECT_GE(sink.readers.size(), 2u) << "no started thread served";
    }
    close(fd);
  }
}

// Memory that runs out on a thread ends that thread, and the walk goes on with the
// others, down to the calling thread alone; what it was reading or handing over is
// read or handed over again, once. Only memory that runs out on the calling thread
// alone ends the walk, with ENOMEM, never an abort.
TEST(WalkerTest, MemoryThatRunsOutMeansFewerThreads) {
  TempDir dir;
  for (int i = 0; i < 60; ++i) {
    make_folder(dir / ("t" + std::to_string(i)));
    make_folder(dir / ("t" + std::to_string(i)) + "/u");
    make_file(dir / ("t" + std::to_string(i)) + "/f", 1, 0);
  }
  int open_at_start = 0;
  const Recorder reference = walk_from(dir.path(), WalkOptions{.threads = 1}, &open_at_start);
  ASSERT_EQ(reference.seen.size(), 121u);

  // Where the shortage is met: reading an entry of a folder beneath the start, or
  // handing such a folder to the sink (the start folder is read and handed over before
  // any other thread starts).
  enum class Where { kReading, kHanding };
  enum class Who { kCaller, kOther, kAny };
  struct Case {
    const char* what;
    std::size_t threads;
    Where where;
    Who who;
    bool always;  // every time, or once
    int result;
  };
  const Case cases[] = {
      {"alone, once", 1, Where::kReading, Who::kCaller, false, ENOMEM},
      {"another thread reading, once", 6, Where::kReading, Who::kOther, false, 0},
      {"another thread handing over, once", 6, Where::kHanding, Who::kOther, false, 0},
      {"every other thread reading", 6, Where::kReading, Who::kOther, true, 0},
      {"every other thread handing over", 6, Where::kHanding, Who::kOther, true, 0},
      {"the caller beside others, once", 6, Where::kReading, Who::kCaller, false, 0},
      {"every thread", 6, Where::kReading, Who::kAny, true, ENOMEM},
  };
  // Hands each folder to a Recorder, meeting the shortage first where asked.
  class Sink final : public FolderSink {
   public:
    explicit Sink(std::function<void()> before) : before_(std::move(before)) {}
    bool on_folder(std::size_t depth, std::string_view name,
                   const FolderContents& contents) override {
      if (depth > 0) before_();
      return recorder.on_folder(depth, name, contents);
    }
    Recorder recorder;

   private:
    std::function<void()> before_;
  };
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    auto thrown = std::make_shared<std::atomic<int>>(0);
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    auto shortage = [=] {
      const bool on_caller = std::this_thread::get_id() == caller;
      if ((c.who == Who::kAny || on_caller == (c.who == Who::kCaller)) &&
          (c.always || thrown->load() == 0)) {
        thrown->fetch_add(1);
        throw std::bad_alloc();
      }
    };
    auto wait_for = [=](const std::function<bool()>& done) {
      if (!wait_until(done, kDeadline, std::chrono::milliseconds(1))) timed_out->store(true);
    };
    const auto met = [=] { return thrown->load() > 0; };
    WalkOptions options{.threads = c.threads};
    options.hooks.fault = [=](WalkCall call, std::string_view name) {
      if (call != WalkCall::kExamine || name != "f") return 0;
      // The others hold on to what they read until the caller has met the shortage,
      // which it then meets on a folder of its own, beside them.
      if (c.who == Who::kCaller && std::this_thread::get_id() != caller) wait_for(met);
      if (c.where == Where::kReading) shortage();
      return 0;
    };
    if (c.who == Who::kOther && c.where == Where::kReading) {
      // The calling thread waits until another has met the shortage reading.
      options.hooks.before_open = [=](std::size_t, std::string_view) {
        if (std::this_thread::get_id() == caller) wait_for(met);
      };
    } else if (c.who == Who::kOther && c.where == Where::kHanding) {
      // The calling thread hands nothing over until another has met the shortage doing
      // so; the others open nothing until it has left that to them, so that they are
      // still there to do it.
      auto left = std::make_shared<std::atomic<bool>>(false);
      options.hooks.before_write = [=] {
        if (std::this_thread::get_id() != caller) return;
        left->store(true);
        wait_for(met);
      };
      options.hooks.before_open = [=](std::size_t, std::string_view) {
        if (std::this_thread::get_id() != caller) {
          wait_for([=] { return left->load() || thrown->load() > 0; });
        }
      };
    }
    Sink sink(c.where == Where::kHanding ? std::function<void()>(shortage) : [] {});
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    open_at_start = open_descriptors();
    EXPECT_EQ(walk(fd, options, &sink), c.result) << c.what;
    EXPECT_GT(thrown->load(), 0) << c.what;
    EXPECT_FALSE(timed_out->load()) << c.what << ": a thread waited in vain";
    if (c.result == 0) {
      EXPECT_TRUE(sink.recorder.seen == reference.seen)
          << c.what << ": " << sink.recorder.seen.size() << " folders";
    }
    EXPECT_EQ(open_descriptors(), open_at_start) << c.what;
    close(fd);
  }
}

// A mount made over a folder after its parent was read and before it is opened,
// whether of a folder outside on the same file system, of the start folder itself or
// of another file system: the open refuses it, and it is listed but not entered.
TEST(WalkerTest, MountMadeJustBeforeTheOpenIsNotEntered) {
  TempDir dir;
  TempDir outside;
  make_small_tree(dir);
  make_file(outside / "stranger", 1, 0);
  struct Case {
    const char* what;
    const char* source;  // "outside", "start" or "tmpfs"
    WalkOptions options;
  };
  const Case cases[] = {
      {"outside folder", "outside", WalkOptions{.threads = 1}},
      {"outside folder, seven threads", "outside", WalkOptions{.threads = 7}},
      {"the start folder", "start", WalkOptions{.threads = 1}},
      {"the start folder, by a path", "start", WalkOptions{.max_open = 3, .threads = 1}},
      {"a tmpfs", "tmpfs", WalkOptions{.threads = 1}},
      {"a tmpfs, by a path", "tmpfs", WalkOptions{.max_open = 3, .threads = 1}},
  };
  constexpr int kCannotMount = 77;
  for (const Case& c : cases) {
    const std::string result = outside / "result";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        _exit(kCannotMount);
      }
      const std::string source = std::string(c.source) == "start" ? dir.path() : outside.path();
      const std::string target = dir / "a/x";
      bool mounted = false;
      WalkOptions options = c.options;
      options.hooks.before_open = [&](std::size_t depth, std::string_view name) {
        if (depth != 2 || name != "x") return;
        mounted = std::string(c.source) == "tmpfs"
                      ? mount("none", target.c_str(), "tmpfs", 0, nullptr) == 0
                      : mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
      };
      int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      Recorder r;
      int status = walk(fd, options, &r);
      if (!mounted) _exit(kCannotMount);
      std::string lines = std::to_string(status) + "\n";
      for (const std::string& line : r.seen) lines += line + "\n";
      write_file(result, lines);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    if (WEXITSTATUS(status) == kCannotMount) {
      QUOPLEM_LACKING(c.what << ": the right to make a mount namespace and mount in it");
    }
    ASSERT_EQ(WEXITSTATUS(status), 0) << c.what;
    std::string expected = "0\n";
    for (const std::string& line : kWithoutX) expected += line + "\n";
    EXPECT_EQ(read_file(result), expected) << c.what;
  }
}

}  // namespace
}  // namespace quoplem::interpreter
