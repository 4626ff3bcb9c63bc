// End to end: the built quoplem-cmd where its listing file can come to harm: a disk
// that fills up, an interruption while it writes, file times past what a calendar
// shows, reads that fail, and descriptors, memory and threads that run out.
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support/files.h"
#include "support/fixtures/lacking.h"
#include "support/lines.h"
#include "support/processes.h"
#include "support/refuse_opens.h"

namespace quoplem::interpreter {
namespace {

using test_support::become_nobody;
using test_support::count_of;
using test_support::kNobody;
using test_support::make_file;
using test_support::make_folder;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;
using test_support::wait_for;
using test_support::write_file;

constexpr const char* kListCommand = "dir /-p/s > dir.lis";
constexpr int kCannotMount = 77;

// Starts quoplem-cmd with kListCommand in `drive`, its complaints into `err`;
// `in_child` runs in the child just before the program starts, `environment` is added
// to its own, and `before` (a program and its arguments) runs it when given.
pid_t start_listing(
    const std::string& drive, const std::string& err, const std::function<void()>& in_child = [] {},
    const std::vector<std::string>& environment = {}, const std::vector<std::string>& before = {}) {
  std::vector<std::string> argv = before;
  argv.insert(argv.end(), {QUOPLEM_CMD_PATH, "/C", kListCommand});
  std::vector<std::string> envp = {"QUOPLEM_DRIVE=" + drive, "TZ=UTC"};
  envp.insert(envp.end(), environment.begin(), environment.end());
  return test_support::start_program(argv, drive, err, envp, in_child);
}

bool write_text(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// The superuser gets one as it is; anyone else through a user namespace of their own,
// where the kernel allows one, as its superuser.
bool own_mount_namespace() {
  if (unshare(CLONE_NEWNS) == 0) return true;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
         write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_text("/proc/self/setgroups", "deny") &&
         write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// What a listing run on a fresh tmpfs of `size` left there. The tmpfs lives in a mount
// namespace of a child's own, so the child reports what it saw into files beside it.
struct TmpfsRun {
  bool mounted = false;
  int status = -1;  // as waitpid gives it
  std::string err;
  std::set<std::string> names_before;  // what the drive held when the listing began
  std::set<std::string> names;         // what the drive holds afterwards
  std::string listing;                 // dir.lis, when it is there
};

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

std::set<std::string> split_lines(const std::string& text) {
  std::set<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.insert(text.substr(at, end - at));
  }
  return lines;
}

// `options` are the tmpfs's ("size=64k"); `before_run` runs after `fill`, in the
// mount namespace, just before the listing.
TmpfsRun list_on_tmpfs(
    const std::string& options, const std::function<void(const std::string&)>& fill,
    const std::function<bool(const std::string&)>& before_run = [](const std::string&) {
      return true;
    }) {
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  pid_t pid = fork();
  if (pid == 0) {
    if (!own_mount_namespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", drive.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      _exit(kCannotMount);
    }
    try {
      fill(drive);
    } catch (...) {
      _exit(1);
    }
    if (!before_run(drive)) _exit(kCannotMount);
    write_file(work / "names_before", joined(names_in(drive)));
    int status = wait_for(start_listing(drive, work / "err"));
    write_file(work / "names", joined(names_in(drive)));
    write_file(work / "status", std::to_string(status));
    std::string listing = drive + "/dir.lis";
    if (access(listing.c_str(), F_OK) == 0) write_file(work / "listing", read_file(listing));
    _exit(0);
  }
  TmpfsRun run;
  int status = wait_for(pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) return run;
  run.mounted = true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (access((work / "status").c_str(), F_OK) != 0) return run;
  run.status = std::stoi(read_file(work / "status"));
  run.err = read_file(work / "err");
  run.names_before = split_lines(read_file(work / "names_before"));
  run.names = split_lines(read_file(work / "names"));
  if (access((work / "listing").c_str(), F_OK) == 0) run.listing = read_file(work / "listing");
  return run;
}

void make_files(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) make_file(folder + "/file" + std::to_string(i) + ".txt", 0, 0);
}

// How the new listing file is made: without a name, or, where the file system cannot
// make one (O_TMPFILE refused as there), as a hidden file.
enum class Way { kUnnamed, kHidden };
constexpr Way kWays[] = {Way::kUnnamed, Way::kHidden};
const char* name_of(Way way) { return way == Way::kUnnamed ? "unnamed" : "hidden"; }

// In the child before the program starts: the way, and no core file in the drive.
void prepare(Way way) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (way == Way::kHidden &&
      !test_support::refuse_opens(test_support::tmpfile_bits(), EOPNOTSUPP)) {
    _exit(125);
  }
}

// A listing that cannot be written whole leaves no file under its name: the old one is
// gone, and neither part of the new one nor its hidden file stays. Writes past the
// limit fail with EFBIG where SIGXFSZ is ignored, and otherwise end the process by it.
TEST(HostileDriveTest, ListingPastTheFileSizeLimitLeavesNoFile) {
  for (Way way : kWays) {
    for (bool ignored : {true, false}) {
      TempDir work;
      const std::string drive = work / "drive";
      make_folder(drive);
      make_files(drive, 300);  // about 12 KiB of listing
      write_file(drive + "/dir.lis", "old listing");
      int status = wait_for(start_listing(drive, work / "err", [&] {
        prepare(way);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
      }));
      if (ignored) {
        ASSERT_TRUE(WIFEXITED(status)) << name_of(way) << " " << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(read_file(work / "err"), "Write fault\r\n");
      } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << name_of(way) << " " << status;
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
      }
      std::set<std::string> names = names_in(drive);
      EXPECT_EQ(names.size(), 300u) << name_of(way) << " " << ignored;
      EXPECT_EQ(names.count("dir.lis"), 0u);
    }
  }
}

// When the interpreter cannot make its new file, the old one stays as it was, as when
// nothing can be changed at all (a read-only remount): the complaint says that the
// command failed, and the program that reads the old listing says so.
TEST(HostileDriveTest, ListingThatCannotBeMadeLeavesTheOldOne) {
  struct Case {
    const char* name;
    const char* options;
    bool read_only;
    const char* err;
  };
  for (const Case& c :
       {Case{"no inode left", "size=1m,nr_inodes=16", false, "Insufficient disk space\r\n"},
        Case{"read-only remount", "size=1m", true, "Access denied\r\n"}}) {
    TmpfsRun run = list_on_tmpfs(
        c.options,
        [](const std::string& drive) {
          write_file(drive + "/dir.lis", "yesterday's listing");
          make_folder(drive + "/sub");
          for (int i = 0; i < 64; ++i) {
            int fd = open((drive + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0) break;  // the inodes have run out
            close(fd);
          }
        },
        [&](const std::string& drive) {
          return !c.read_only ||
                 mount("none", drive.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, c.options) == 0;
        });
    if (!run.mounted) QUOPLEM_LACKING("the right to mount a tmpfs in a mount namespace of its own");
    ASSERT_TRUE(WIFEXITED(run.status)) << c.name << " " << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.names, run.names_before) << c.name;
    EXPECT_EQ(run.listing, "yesterday's listing") << c.name;
  }
}

// A root its user may not write: nothing can be made or removed, and the old listing
// stays as it was.
TEST(HostileDriveTest, RootTheUserMayNotWriteKeepsEverything) {
  TempDir work;
  ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
  const std::string drive = work / "drive";
  make_folder(drive);
  write_file(drive + "/dir.lis", "yesterday's listing");
  make_files(drive, 3);
  const std::set<std::string> before = names_in(drive);
  ASSERT_EQ(chmod(drive.c_str(), 0555), 0);
  int status = wait_for(start_listing(drive, work / "err", [] {
    // The superuser may write anywhere: the run is made as nobody.
    if (geteuid() == 0 && !become_nobody()) _exit(124);
  }));
  chmod(drive.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(work / "err"), "Access denied\r\n");
  EXPECT_EQ(names_in(drive), before);
  EXPECT_EQ(read_file(drive + "/dir.lis"), "yesterday's listing");
}

TEST(HostileDriveTest, ListingOnAFullDiskLeavesNoFile) {
  // A tmpfs of 64 KiB, and a listing of about 80 KiB of empty files.
  TmpfsRun run = list_on_tmpfs("size=64k", [](const std::string& drive) {
    make_files(drive, 2000);
    write_file(drive + "/dir.lis", "old listing");
  });
  if (!run.mounted) QUOPLEM_LACKING("the right to mount a tmpfs in a mount namespace of its own");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.err, "Insufficient disk space\r\n");
  EXPECT_EQ(run.names.size(), 2000u);
  EXPECT_EQ(run.names.count("dir.lis"), 0u);
}

// Every signal that ends the interpreter while it writes leaves nothing: a file without
// a name goes with the process, a hidden one is removed by the handler. Only SIGKILL
// cannot be handled: there the file without a name is the whole answer (the program
// that started the interpreter removes a hidden one, tests/orphan_test.cc).
// The signal arrives once the listing has begun. A listing that was whole before it
// arrived proves nothing, so the tree then grows and the run is made again.
TEST(HostileDriveTest, InterruptedListingLeavesNoFile) {
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  constexpr int kFolders = 40;
  int files = 0;
  auto grow = [&] {
    int more = files == 0 ? 250 : files / kFolders;
    for (int folder = 0; folder < kFolders; ++folder) {
      std::string path = drive + "/folder" + std::to_string(folder);
      if (files == 0) make_folder(path);
      for (int i = 0; i < more; ++i) {
        make_file(path + "/file" + std::to_string(files / kFolders + i) + ".txt", 0, 0);
      }
    }
    files += more * kFolders;
  };
  grow();
  const int signals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGUSR1,      SIGUSR2,
                         SIGALRM, SIGXCPU, SIGXFSZ, SIGPROF, SIGVTALRM,    SIGPIPE,
                         SIGABRT, SIGSEGV, SIGPWR,  SIGIO,   SIGRTMIN + 3, SIGKILL};
  for (Way way : kWays) {
    for (int signal_number : signals) {
      if (signal_number == SIGKILL && way == Way::kHidden) continue;
      const std::string what = std::string(name_of(way)) + " " + strsignal(signal_number);
      bool interrupted = false;
      for (int attempt = 0; attempt < 4 && !interrupted; ++attempt) {
        write_file(drive + "/dir.lis", "old listing");
        const std::set<std::string> before = names_in(drive);
        struct stat old_file;
        ASSERT_EQ(lstat((drive + "/dir.lis").c_str(), &old_file), 0);

        pid_t pid = start_listing(drive, work / "err", [way] { prepare(way); });
        // Begun: the old file is gone or changed.
        int status = 0;
        for (;;) {
          if (waitpid(pid, &status, WNOHANG) == pid) break;
          struct stat now;
          if (lstat((drive + "/dir.lis").c_str(), &now) != 0 || now.st_ino != old_file.st_ino ||
              now.st_size != old_file.st_size) {
            kill(pid, signal_number);
            status = wait_for(pid);
            break;
          }
          sched_yield();
        }
        std::set<std::string> after = names_in(drive);
        if (after.count("dir.lis") != 0) {
          std::string listing = read_file(drive + "/dir.lis");
          constexpr std::string_view kLast = " bytes free\r\n";
          if (listing.size() >= kLast.size() &&
              listing.compare(listing.size() - kLast.size(), kLast.size(), kLast) == 0) {
            grow();  // whole before the signal came
            continue;
          }
        }
        interrupted = true;
        ASSERT_TRUE(WIFSIGNALED(status)) << what << " " << status;
        EXPECT_EQ(WTERMSIG(status), signal_number) << what;
        EXPECT_EQ(after.count("dir.lis"), 0u) << what;
        after.insert("dir.lis");
        EXPECT_EQ(after, before) << what;  // no hidden file left either
      }
      EXPECT_TRUE(interrupted) << what << ": every listing was whole first";
    }
  }
}

TEST(HostileDriveTest, TimesPastTheCalendar) {
  struct Case {
    const char* name;
    std::int64_t seconds;
    const char* shown;  // date and time columns
  };
  const Case cases[] = {
      {"last", 67768036191676799, "12-31-47  11:59p"},  // the last second of year 2147485547
      {"later", 67768000000000000, "02-16-01   8:26p"},
      {"past", 67768036191676800, "?\?/?\?/??  ??:???"},  // no year a tm can hold
      {"first", -67768040609740800, "01-01-52  12:00a"},  // year -2147481748
  };
  TmpfsRun run = list_on_tmpfs("size=1m", [&](const std::string& drive) {
    for (const Case& c : cases) {
      std::string path = drive + "/" + c.name;
      make_file(path, 1, 0);
      timespec times[2] = {{static_cast<time_t>(c.seconds), 0},
                           {static_cast<time_t>(c.seconds), 0}};
      if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error(path);
    }
  });
  if (!run.mounted) QUOPLEM_LACKING("the right to mount a tmpfs in a mount namespace of its own");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.err, "");
  for (const Case& c : cases) {
    std::string name = c.name;
    for (char& ch : name) ch = static_cast<char>(ch - 'a' + 'A');
    name.resize(8, ' ');
    std::string line = "\r\n" + name + std::string(13, ' ') + "1 " + c.shown + "\r\n";
    EXPECT_NE(run.listing.find(line), std::string::npos) << line << run.listing;
  }
}

// `levels` deep, `fanout` folders in each, and `files` files in every folder.
void make_tree(const std::string& folder, int levels, int fanout, int files) {
  make_files(folder, files);
  if (levels == 0) return;
  for (int i = 0; i < fanout; ++i) {
    std::string sub = folder + "/folder" + std::to_string(i);
    make_folder(sub);
    make_tree(sub, levels - 1, fanout, files);
  }
}

// The listing without its free-space line, which moves with the disk.
std::string without_free_space(const std::string& listing) {
  std::size_t end = listing.rfind("\r\n", listing.size() - 3);
  return end == std::string::npos ? listing : listing.substr(0, end + 2);
}

struct Listing {
  int status = -1;  // as waitpid gives it
  std::string err;
  std::set<std::string> names;  // in the drive root afterwards
  std::string text;             // dir.lis without its free-space line, when there is one
};

Listing list(const std::string& drive, const std::string& err,
             const std::function<void()>& in_child, const std::vector<std::string>& environment,
             const std::vector<std::string>& before = {}) {
  Listing run;
  run.status = wait_for(start_listing(drive, err, in_child, environment, before));
  run.err = read_file(err);
  run.names = names_in(drive);
  if (run.names.count("dir.lis") != 0) run.text = without_free_space(read_file(drive + "/dir.lis"));
  return run;
}

std::string threads_entry(const char* threads) {
  return threads == nullptr ? "QUOPLEM_WALK_THREADS="
                            : std::string("QUOPLEM_WALK_THREADS=") + threads;
}

// Where no descriptor is left for what a command must open (its output file, the
// folder it lists, the drive root's subfolder it changes to), it says so, whatever it
// was opening, and leaves nothing behind.
TEST(HostileDriveTest, NoDescriptorLeftIsTooManyOpenFiles) {
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  make_folder(drive + "/sub");
  struct Case {
    const char* command;
    rlim_t limit;  // three are open, and the loader needs one more
  };
  for (const Case& c : {Case{kListCommand, 4}, Case{kListCommand, 5}, Case{"cd \\sub", 4}}) {
    const std::string what = std::string(c.command) + ", ulimit -n " + std::to_string(c.limit);
    const pid_t pid = test_support::start_program(
        {QUOPLEM_CMD_PATH, "/C", c.command}, drive, work / "err",
        {"QUOPLEM_DRIVE=" + drive, "TZ=UTC", "ASAN_OPTIONS=detect_leaks=0"}, [&c] {
          // The three standard ones alone pass the exec, whatever the test inherited.
          syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
          rlimit descriptors{c.limit, c.limit};
          setrlimit(RLIMIT_NOFILE, &descriptors);
        });
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status)) << what << ": " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << what;
    EXPECT_EQ(read_file(work / "err"), "Too many open files\r\n") << what;
    EXPECT_EQ(names_in(drive), std::set<std::string>{"sub"}) << what;
  }
}

// How often the program makes `call` before its own work begins: the dynamic loader
// of some architectures (i386) examines its libraries with statx.
int calls_on_the_way_in(const std::string& call, const TempDir& work) {
  const std::string trace = work / "trace";
  const pid_t pid = test_support::start_program(
      {"/usr/bin/env", "strace", "-f", "-qq", "-o", trace, "-e", "trace=" + call, QUOPLEM_CMD_PATH},
      work.path(), work / "usage", {"ASAN_OPTIONS=detect_leaks=0"}, [] {});
  wait_for(pid);
  return static_cast<int>(count_of(read_file(trace), call + "("));
}

// A read that fails for another reason than those a walk passes over loses entries:
// the command fails with its complaint and leaves no listing, old or new.
TEST(HostileDriveTest, ReadErrorsFailTheListing) {
  QUOPLEM_NEEDS_COMMAND("strace");
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  make_tree(drive, 3, 4, 5);
  struct Case {
    const char* call;
    const char* what;
  };
  const Case cases[] = {
      {"getdents64", "reading a folder"},
      {"statx", "examining an entry"},
      {"openat2", "opening a folder"},
  };
  for (const Case& c : cases) {
    std::string inject = "inject=" + std::string(c.call);
    inject += ":error=EIO:when=" + std::to_string(calls_on_the_way_in(c.call, work) + 5) + "+";
    for (const char* threads : {"1", "4", static_cast<const char*>(nullptr)}) {
      write_file(drive + "/dir.lis", "old listing");
      std::set<std::string> before = names_in(drive);
      before.erase("dir.lis");
      const std::string call = c.call;
      const Listing run =
          // The leak checker of a sanitizer build cannot work under a tracer.
          list(drive, work / "err", [] {}, {threads_entry(threads), "ASAN_OPTIONS=detect_leaks=0"},
               {"/usr/bin/env", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                "-e", inject});
      std::string what = std::string("EIO ") + c.what + ", " + threads_entry(threads);
      ASSERT_TRUE(WIFEXITED(run.status)) << what << ": " << run.status;
      EXPECT_EQ(WEXITSTATUS(run.status), 1) << what;
      EXPECT_EQ(run.err, "Read fault\r\n") << what;
      EXPECT_EQ(run.names, before) << what << ": a listing or its hidden file stayed";
    }
  }
}

// What a listing that ran out of memory must show: the complaint, no listing and no
// hidden file beside the `names` the drive held before.
void expect_out_of_memory(const Listing& run, std::size_t names, const std::string& what) {
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << what;
  EXPECT_EQ(run.err, "Out of memory\r\n") << what;
  EXPECT_EQ(run.names.count("dir.lis"), 0u) << what;
  EXPECT_EQ(run.names.size(), names) << what << ": a hidden file stayed";
}

// Memory that runs out on any of the walk's threads never ends the command by a signal:
// it lists the drive, or says "Out of memory" and leaves no listing; and it says so only
// where the calling thread alone could not list it either.
TEST(HostileDriveTest, MemoryThatRunsOut) {
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  make_tree(drive, 5, 4, 1);
  const Listing whole = list(drive, work / "err", [] {}, {threads_entry("1")});
  ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << whole.err;
  const std::size_t names = whole.names.size() - 1;  // dir.lis aside
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's reservations do not fit under an address-space limit; its allocator
  // refuses instead what passes 1 MiB at once (the programs of this build take their
  // operator new from malloc, which then throws), as the names of a folder deep in the
  // tree do, read by whichever thread gets to it.
  const std::string big = drive + "/folder3/folder3/big";
  make_folder(big);
  for (int i = 0; i < 5000; ++i) {
    make_file(big + "/" + std::string(230, 'n') + std::to_string(i), 0, 0);
  }
  for (const char* threads : {"1", "8", "30"}) {
    const std::string what = std::string("names past 1 MiB, ") + threads_entry(threads);
    const std::string refusing = "allocator_may_return_null=1:max_allocation_size_mb=1";
    const Listing run =
        list(drive, work / "err", [] {},
             {threads_entry(threads), "ASAN_OPTIONS=" + refusing + ":detect_leaks=0",
              "TSAN_OPTIONS=" + refusing});
    ASSERT_TRUE(WIFEXITED(run.status)) << what << ": " << run.status << " " << run.err;
    // The sanitizer says on a line of its own what it refused, once for each thread
    // that asked before it ended.
    Listing seen = run;
    const std::string warning = "Sanitizer failed to allocate";
    while (seen.err.rfind("==", 0) == 0 && seen.err.find(warning) < seen.err.find('\n')) {
      seen.err.erase(0, seen.err.find('\n') + 1);
    }
    expect_out_of_memory(seen, names, what);
  }
#else
  // The least room, to 64 KiB, in which the calling thread alone lists the drive.
  auto under = [&](rlim_t kib, const char* threads) {
    return list(drive, work / "err",
                [kib] {
                  rlimit space{kib * 1024, kib * 1024};
                  setrlimit(RLIMIT_AS, &space);
                },
                {threads_entry(threads)});
  };
  auto lists = [&](const Listing& run) {
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 && run.text == whole.text;
  };
  rlim_t enough = rlim_t{256} * 1024;
  rlim_t short_of = 1024;
  ASSERT_TRUE(lists(under(enough, "1"))) << "not even in " << enough << " KiB";
  while (enough - short_of > 64) {
    const rlim_t middle = (enough + short_of) / 2;
    (lists(under(middle, "1")) ? enough : short_of) = middle;
  }
  // Threads that cannot all have their stacks, buffers and entries end, and the walk
  // goes on with those it has, down to the calling thread alone: where one thread
  // lists the drive, many do, whatever the thread count. With less, the complaint.
  struct Case {
    rlim_t kib;
    const char* threads;
  };
  const Case cases[] = {
      {enough + 512, "64"},  {enough + 512, "15"},  {enough + 512, "2"},
      {enough + 2048, "64"}, {enough + 8192, "64"}, {enough + 8192, "15"},
  };
  for (const Case& c : cases) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string what = "ulimit -v " + std::to_string(c.kib) + ", " + threads_entry(c.threads) +
                         " (one thread from " + std::to_string(enough) + ")";
      const Listing run = under(c.kib, c.threads);
      ASSERT_TRUE(WIFEXITED(run.status)) << what << ": " << run.status << " " << run.err;
      EXPECT_EQ(WEXITSTATUS(run.status), 0) << what << ": " << run.err;
      EXPECT_TRUE(run.text == whole.text) << what;
    }
  }
  // Where the other threads' stacks just fit, little is left for their first buffers,
  // entries and lines: a thread refused them then ends, however far it got, and the
  // others list the drive. 19 threads, from a little short of their stacks' room to a
  // little past it, many times, as where a refusal comes varies from run to run.
  constexpr rlim_t kStackSize = 516;  // KiB: a reading thread's stack and guard page
  for (rlim_t kib = enough + 18 * (kStackSize - 96); kib <= enough + 18 * (kStackSize + 96);
       kib += 192) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::string what = "ulimit -v " + std::to_string(kib) + ", " + threads_entry("19") +
                               " (one thread from " + std::to_string(enough) + ")";
      const Listing run = under(kib, "19");
      ASSERT_TRUE(WIFEXITED(run.status)) << what << ": " << run.status << " " << run.err;
      EXPECT_EQ(WEXITSTATUS(run.status), 0) << what << ": " << run.err;
      EXPECT_TRUE(run.text == whole.text) << what;
    }
  }
  for (const char* threads : {"1", "64"}) {
    const Listing run = under(short_of - 256, threads);
    const std::string what =
        "ulimit -v " + std::to_string(short_of - 256) + ", " + threads_entry(threads);
    ASSERT_TRUE(WIFEXITED(run.status)) << what << ": " << run.status << " " << run.err;
    if (std::string(threads) != "1" && WEXITSTATUS(run.status) == 0) {
      EXPECT_TRUE(run.text == whole.text) << what;  // what one thread leaves over did
    } else {
      expect_out_of_memory(run, names, what);
    }
  }
#endif
}

// A write past the file size limit, or into a pipe without a reader, ends the command
// by its signal whichever of the walk's threads makes it, as on the calling thread, and
// leaves no listing.
TEST(HostileDriveTest, WritesThatBringOnASignalEndTheCommandOnAnyThread) {
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  // About 400 KiB of listing: its first write, of 256 KiB, comes from whichever thread
  // hands over the folder that fills it.
  make_tree(drive, 3, 8, 10);
  struct Case {
    const char* what;
    const char* command;
    int signal;
    std::function<void()> in_child;
  };
  const Case cases[] = {
      {"past the file size limit", kListCommand, SIGXFSZ,
       [] {
         constexpr rlim_t kLimit = rlim_t{64} * 1024;
         rlimit limit{kLimit, kLimit};
         setrlimit(RLIMIT_FSIZE, &limit);
       }},
      {"into a pipe without a reader", "dir /-p/s", SIGPIPE,
       [] {
         int ends[2];
         if (pipe(ends) != 0 || dup2(ends[1], 1) != 1) _exit(125);
         close(ends[0]);
         close(ends[1]);
       }},
  };
  for (const Case& c : cases) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const pid_t pid = test_support::start_program(
          {QUOPLEM_CMD_PATH, "/C", c.command}, drive, work / "err",
          {"QUOPLEM_DRIVE=" + drive, "TZ=UTC", threads_entry("8")}, [&c] {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            c.in_child();
          });
      const int status = wait_for(pid);
      ASSERT_TRUE(WIFSIGNALED(status))
          << c.what << ": " << status << " " << read_file(work / "err");
      EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;
      EXPECT_EQ(names_in(drive).count("dir.lis"), 0u) << c.what;
    }
  }
}

// Threads that cannot be had (a user at RLIMIT_NPROC) mean fewer threads, down to the
// calling thread alone: the listing is whole.
TEST(HostileDriveTest, ThreadsThatCannotBeHad) {
  if (geteuid() != 0) QUOPLEM_LACKING("the superuser, to become a user held to one process");
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  make_tree(drive, 4, 4, 1);
  const Listing whole = list(drive, work / "err", [] {}, {threads_entry("1")});
  ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << whole.err;
  // The user's process is its only one; the root of the drive is theirs to write.
  ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(drive.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(unlink((drive + "/dir.lis").c_str()), 0);
  for (const char* threads : {"8", "30"}) {
    const std::string what = std::string("RLIMIT_NPROC 1, ") + threads_entry(threads);
    const Listing run = list(drive, work / "err",
                             [] {
                               if (!become_nobody()) _exit(125);
                               rlimit one{1, 1};
                               setrlimit(RLIMIT_NPROC, &one);
                             },
                             {threads_entry(threads), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(WIFEXITED(run.status)) << what << ": " << run.status << " " << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << what << ": " << run.err;
    EXPECT_TRUE(run.text == whole.text) << what;
  }
}

}  // namespace
}  // namespace quoplem::interpreter
