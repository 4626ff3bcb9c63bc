// End to end: the built quoplem-cmd where its listing file can come to harm: a hard
// link for a listing file, a disk that fills up, an interruption while it writes, file
// times past what a calendar shows.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include "interpreter/test_support.h"
#include "tmux_screen.h"

namespace quoplem::interpreter {
namespace {

using testing::make_file;
using testing::make_folder;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kListCommand = "dir /-p/s > dir.lis";
constexpr int kCannotMount = 77;

// Starts quoplem-cmd with kListCommand in `drive`, its complaints into `err`;
// `in_child` runs in the child just before the program starts, `environment` is added
// to its own, and `before` (a program and its arguments) runs it when given.
pid_t start_listing(
    const std::string& drive, const std::string& err, const std::function<void()>& in_child = [] {},
    const std::vector<std::string>& environment = {}, const std::vector<std::string>& before = {}) {
  const std::string env_drive = "QUOPLEM_DRIVE=" + drive;
  std::vector<char*> argv;
  for (const std::string& word : before) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(const_cast<char*>(QUOPLEM_CMD_PATH));
  argv.push_back(const_cast<char*>("/C"));
  argv.push_back(const_cast<char*>(kListCommand));
  argv.push_back(nullptr);
  std::vector<char*> envp = {const_cast<char*>(env_drive.c_str()), const_cast<char*>("TZ=UTC")};
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int in = open("/dev/null", O_RDONLY);
  int out = open("/dev/null", O_WRONLY);
  int complaints = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || complaints < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
      dup2(complaints, 2) < 0 || chdir(drive.c_str()) != 0) {
    _exit(126);
  }
  in_child();
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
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
  std::set<std::string> names;  // what the drive holds afterwards
  std::string listing;          // dir.lis, when it is there
};

TmpfsRun list_on_tmpfs(const char* size, const std::function<void(const std::string&)>& fill) {
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  pid_t pid = fork();
  if (pid == 0) {
    const std::string options = std::string("size=") + size;
    if (!own_mount_namespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", drive.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      _exit(kCannotMount);
    }
    try {
      fill(drive);
    } catch (...) {
      _exit(1);
    }
    int status = wait_for(start_listing(drive, work / "err"));
    std::string names;
    for (const std::string& name : names_in(drive)) names += name + "\n";
    write_file(work / "names", names);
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
  std::string names = read_file(work / "names");
  for (std::size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1) {
    run.names.insert(names.substr(at, end - at));
  }
  if (access((work / "listing").c_str(), F_OK) == 0) run.listing = read_file(work / "listing");
  return run;
}

void make_files(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) make_file(folder + "/file" + std::to_string(i) + ".txt", 0, 0);
}

TEST(HostileDriveTest, HardLinkedListingFileLeavesTheOtherNameAlone) {
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  write_file(drive + "/other", "the user's own text");
  ASSERT_EQ(link((drive + "/other").c_str(), (drive + "/dir.lis").c_str()), 0);
  int status = wait_for(start_listing(drive, work / "err"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(work / "err"), "");
  EXPECT_EQ(read_file(drive + "/other"), "the user's own text");
  EXPECT_EQ(read_file(drive + "/dir.lis").rfind("Directory of " + drive + "\r\n", 0), 0u);
  EXPECT_EQ(names_in(drive), (std::set<std::string>{"dir.lis", "other"}));
}

// A listing that cannot be written whole leaves no file under its name: the old one is
// gone, and neither part of the new one nor its hidden file stays.
TEST(HostileDriveTest, ListingPastTheFileSizeLimitLeavesNoFile) {
  // With SIGXFSZ ignored, writes past the limit fail with EFBIG.
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  make_files(drive, 300);  // about 12 KiB of listing
  write_file(drive + "/dir.lis", "old listing");
  int status = wait_for(start_listing(drive, work / "err", [] {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
  }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(work / "err"), "Write fault\r\n");
  std::set<std::string> names = names_in(drive);
  EXPECT_EQ(names.size(), 300u);
  EXPECT_EQ(names.count("dir.lis"), 0u);
}

TEST(HostileDriveTest, ListingOnAFullDiskLeavesNoFile) {
  // A tmpfs of 64 KiB, and a listing of about 80 KiB of empty files.
  TmpfsRun run = list_on_tmpfs("64k", [](const std::string& drive) {
    make_files(drive, 2000);
    write_file(drive + "/dir.lis", "old listing");
  });
  if (!run.mounted) GTEST_SKIP() << "no right to mount a tmpfs here";
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.err, "Insufficient disk space\r\n");
  EXPECT_EQ(run.names.size(), 2000u);
  EXPECT_EQ(run.names.count("dir.lis"), 0u);
}

// The interrupt arrives once the listing has begun. A listing that was whole before it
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
  for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    bool interrupted = false;
    for (int attempt = 0; attempt < 4 && !interrupted; ++attempt) {
      write_file(drive + "/dir.lis", "old listing");
      const std::set<std::string> before = names_in(drive);
      struct stat old_file;
      ASSERT_EQ(lstat((drive + "/dir.lis").c_str(), &old_file), 0);

      pid_t pid = start_listing(drive, work / "err", [] {
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
      });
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
      ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(signal_number) << " " << status;
      EXPECT_EQ(WTERMSIG(status), signal_number) << strsignal(signal_number);
      EXPECT_EQ(after.count("dir.lis"), 0u) << strsignal(signal_number);
      after.insert("dir.lis");
      EXPECT_EQ(after, before) << strsignal(signal_number);  // no hidden file left either
    }
    EXPECT_TRUE(interrupted) << strsignal(signal_number) << ": every listing was whole first";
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
  TmpfsRun run = list_on_tmpfs("1m", [&](const std::string& drive) {
    for (const Case& c : cases) {
      std::string path = drive + "/" + c.name;
      make_file(path, 1, 0);
      timespec times[2] = {{static_cast<time_t>(c.seconds), 0},
                           {static_cast<time_t>(c.seconds), 0}};
      if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error(path);
    }
  });
  if (!run.mounted) GTEST_SKIP() << "no right to mount a tmpfs here";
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

// However few descriptors the limit leaves, every folder is listed: 1,365 folders four
// to a folder, and a chain of 40 beside them.
TEST(HostileDriveTest, DescriptorLimitsLeaveTheListingWhole) {
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  make_folder(drive + "/wide");
  make_tree(drive + "/wide", 5, 4, 1);
  std::string chain = drive + "/chain";
  for (int i = 0; i < 40; ++i, chain += "/link") make_folder(chain);
  const Listing whole = list(drive, work / "err", [] {}, {threads_entry("1")});
  ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << whole.err;
  std::size_t headers = 0;
  for (std::size_t at = 0; (at = whole.text.find("Directory of ", at)) != std::string::npos; ++at) {
    ++headers;
  }
  ASSERT_EQ(headers, 1u + 1365 + 40);

  for (rlim_t limit : {rlim_t{16}, rlim_t{20}, rlim_t{32}}) {
    for (const char* threads : {"1", "4", static_cast<const char*>(nullptr)}) {
      const Listing run = list(drive, work / "err",
                               [limit] {
                                 rlimit descriptors{limit, limit};
                                 setrlimit(RLIMIT_NOFILE, &descriptors);
                               },
                               {threads_entry(threads)});
      std::string what = "ulimit -n " + std::to_string(limit) + ", " + threads_entry(threads);
      ASSERT_TRUE(WIFEXITED(run.status)) << what;
      EXPECT_EQ(WEXITSTATUS(run.status), 0) << what;
      EXPECT_EQ(run.err, "") << what;
      EXPECT_TRUE(run.text == whole.text)
          << what << ": " << run.text.size() << " bytes against " << whole.text.size();
    }
  }
}

// A read that fails for another reason than those a walk passes over loses entries:
// the command fails with its complaint and leaves no listing, old or new.
TEST(HostileDriveTest, ReadErrorsFailTheListing) {
  if (!e2e::command_available("strace")) {
    if (testing::under_ci()) FAIL() << "strace is needed to make the system calls fail";
    GTEST_SKIP() << "strace is not installed";
  }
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
    for (const char* threads : {"1", "4"}) {
      write_file(drive + "/dir.lis", "old listing");
      std::set<std::string> before = names_in(drive);
      before.erase("dir.lis");
      const std::string call = c.call;
      const Listing run =
          // The leak checker of a sanitizer build cannot work under a tracer.
          list(drive, work / "err", [] {}, {threads_entry(threads), "ASAN_OPTIONS=detect_leaks=0"},
               {"/usr/bin/env", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                "-e", "inject=" + call + ":error=EIO:when=5+"});
      std::string what = std::string("EIO ") + c.what + ", threads " + threads;
      ASSERT_TRUE(WIFEXITED(run.status)) << what << ": " << run.status;
      EXPECT_EQ(WEXITSTATUS(run.status), 1) << what;
      EXPECT_EQ(run.err, "Read fault\r\n") << what;
      EXPECT_EQ(run.names, before) << what << ": a listing or its hidden file stayed";
    }
  }
}

// Memory that runs out on any of the walk's threads, or a thread that cannot be had,
// never ends the command by a signal: it lists the drive, or says "Out of memory" and
// leaves no listing.
TEST(HostileDriveTest, AddressSpaceLimits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own reservations do not fit under an address-space limit";
#else
  TempDir work;
  const std::string drive = work / "drive";
  make_folder(drive);
  make_tree(drive, 5, 4, 1);
  const Listing whole = list(drive, work / "err", [] {}, {threads_entry("1")});
  ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << whole.err;
  struct Case {
    rlim_t kib;
    const char* threads;
    bool whole;  // room enough for the listing
  };
  const Case cases[] = {
      {150000, "8", true},  {100000, "30", true}, {40000, "8", true}, {40000, "30", true},
      {30000, "30", false}, {12000, "8", false},  {8000, "4", false},
  };
  for (const Case& c : cases) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string what = "ulimit -v " + std::to_string(c.kib) + ", " + threads_entry(c.threads);
      const Listing run = list(drive, work / "err",
                               [&c] {
                                 rlimit space{c.kib * 1024, c.kib * 1024};
                                 setrlimit(RLIMIT_AS, &space);
                               },
                               {threads_entry(c.threads)});
      ASSERT_TRUE(WIFEXITED(run.status)) << what << ": " << run.status << " " << run.err;
      if (c.whole || WEXITSTATUS(run.status) == 0) {
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << what << ": " << run.err;
        EXPECT_TRUE(run.text == whole.text) << what;
      } else {
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << what;
        EXPECT_EQ(run.err, "Out of memory\r\n") << what;
        EXPECT_EQ(run.names.count("dir.lis"), 0u) << what;
        EXPECT_EQ(run.names.size(), 5u) << what << ": a hidden file stayed";
      }
    }
  }
#endif
}

}  // namespace
}  // namespace quoplem::interpreter
