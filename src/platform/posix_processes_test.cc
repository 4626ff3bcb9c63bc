#include "platform/posix_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/signals.h"
#include "support/files.h"
#include "support/wait.h"

namespace quoplem {
namespace {

// A temporary folder, its files written and read by name.
struct TempFolder {
  std::string file(const std::string& name, const std::string& text, mode_t mode = 0644) const {
    std::string p = path + "/" + name;
    test_support::write_file(p, text);
    chmod(p.c_str(), mode);
    return p;
  }
  // What the file holds so far.
  std::string read(const std::string& name) const {
    return test_support::read_file_so_far(path + "/" + name);
  }
  test_support::TempDir dir;
  std::string path = dir.path();
};

TEST(PosixProcesses, StartFailuresGiveTheirErrors) {
  TempFolder t;
  PosixProcesses processes;
  std::string text = t.file("not-a-program", "just words\n", 0755);
  std::string no_exec = t.file("no-exec", "#!/bin/sh\n", 0644);
  struct Case {
    std::string path;
    int error;
  };
  for (const Case& c : {Case{t.path + "/missing", ENOENT}, Case{t.path + "/no/such/dir/x", ENOENT},
                        Case{no_exec, EACCES}, Case{text, ENOEXEC}, Case{t.path, EACCES}}) {
    EXPECT_EQ(processes.run(c.path, {c.path, "/C", "cd\\"}, {}, -1).start_error, c.error) << c.path;
  }
}

TEST(PosixProcesses, TheChildGetsItsArgumentsEnvironmentAndNothingMore) {
  TempFolder t;
  // A descriptor of ours without close-on-exec, and SIGINT ignored, as around a child.
  int leaked = ::dup2(::open("/dev/null", O_RDONLY), 50);
  ASSERT_EQ(leaked, 50);
  int lock = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  auto old_int = signal(SIGINT, SIG_IGN);
  auto old_pipe = signal(SIGPIPE, SIG_IGN);
  std::string script =
      t.file("interp",
             "#!/bin/sh\n"
             "out=\"$(dirname \"$0\")/seen\"\n"
             "printf '%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$ONLY\" \"$QUOPLEM_NOTES_FD\" "
             "> \"$out\"\n"
             "for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done >> \"$out\"\n"
             "grep SigIgn /proc/$$/status >> \"$out\"\n"
             "printf 'Cnoted\\0' >&3\n"
             "readlink /proc/$$/fd/4 >> \"$out\"\n",
             0755);
  PosixProcesses processes;
  ChildEnd end = processes.run(script, {script, "/C", "dir /-p/s > dir.lis"}, {"ONLY=this"}, lock);
  signal(SIGINT, old_int);
  signal(SIGPIPE, old_pipe);
  ::close(leaked);
  ::close(lock);
  EXPECT_EQ(end.start_error, 0);
  std::string seen = t.read("seen");
  EXPECT_EQ(seen.substr(0, seen.find('\n')), "/C|dir /-p/s > dir.lis|this|3");
  EXPECT_EQ(seen.find("\n50\n"), std::string::npos) << seen;
  // The notes came back through descriptor 3; the lock's folder is descriptor 4.
  EXPECT_EQ(end.notes, std::string("Cnoted\0", 7));
  EXPECT_NE(seen.find("\n" + t.path + "\n"), std::string::npos) << seen;
  // Signals the parent ignores come to the child with their default action.
  std::size_t at = seen.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << seen;
  unsigned long long ignored = std::stoull(seen.substr(at + 8, 16), nullptr, 16);
  unsigned long long asked =
      (1ULL << (SIGINT - 1)) | (1ULL << (SIGQUIT - 1)) | (1ULL << (SIGPIPE - 1));
  EXPECT_EQ(ignored & asked, 0u) << seen;
}

// What the child does once the program that started it has died by SIGKILL: it gets
// SIGTERM, and while it lives it holds the program's lock. This test process takes in
// the orphans, so that it can tell how they ended.
TEST(PosixProcesses, TheChildDoesNotOutliveTheProgramNorItsLock) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (bool ignores_term : {false, true}) {
    TempFolder t;
    std::string script =
        t.file("child",
               std::string("#!/bin/sh\n") + (ignores_term ? "trap '' TERM\n" : "") +
                   "echo $$ > \"$(dirname \"$0\")/pid.tmp\"\n"
                   "mv \"$(dirname \"$0\")/pid.tmp\" \"$(dirname \"$0\")/pid\"\n"
                   "while [ ! -e \"$(dirname \"$0\")/gate\" ]; do sleep 0.02; done\n",
               0755);
    pid_t program = fork();
    if (program == 0) {
      PosixFileSystem files;
      int lock = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      files.lock_folder(lock, [] {});
      PosixProcesses processes;
      processes.run(script, {script}, {}, lock);
      std::_Exit(0);
    }
    ASSERT_GT(program, 0);
    std::string pid_text;
    test_support::wait_until([&] { return !(pid_text = t.read("pid")).empty(); });
    ASSERT_FALSE(pid_text.empty());
    const pid_t child = static_cast<pid_t>(std::stoi(pid_text));
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    int folder = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ignores_term) {
      // Still there, and the lock with it, until it ends by itself.
      usleep(100000);
      EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);
      EXPECT_NE(::flock(folder, LOCK_EX | LOCK_NB), 0) << "the lock went with the program";
      std::ofstream(t.path + "/gate");
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status)) << status;
    } else {
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    // Free once the child's own children (its sleep) have ended as well.
    const bool free =
        test_support::wait_until([&] { return ::flock(folder, LOCK_EX | LOCK_NB) == 0; });
    EXPECT_TRUE(free);
    ::close(folder);
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

TEST(PosixFileSystem, RemoveExactRemovesOnlyThatFile) {
  TempFolder t;
  PosixFileSystem files;
  std::string path = t.file("temp", "x");
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // Another file in its place, and a link to it, are left alone.
  std::string other = t.file("other", "y");
  ASSERT_EQ(::rename(path.c_str(), (t.path + "/moved").c_str()), 0);
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(files.remove_exact(path, st.st_dev, st.st_ino), ENOENT);
  EXPECT_EQ(t.read("temp"), "y");
  ASSERT_EQ(::unlink(path.c_str()), 0);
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

TEST(PosixProcesses, TellsTheSignalThatEndedTheChild) {
  TempFolder t;
  PosixProcesses processes;
  struct Case {
    std::string body;
    int signal;
  };
  for (const Case& c : {Case{"kill -INT $$", SIGINT}, Case{"kill -QUIT $$", SIGQUIT},
                        Case{"exit 3", 0}, Case{"true", 0}}) {
    std::string script = t.file("child", "#!/bin/sh\n" + c.body + "\n", 0755);
    ChildEnd end = processes.run(script, {script}, {}, -1);
    EXPECT_EQ(end.start_error, 0) << c.body;
    EXPECT_EQ(end.signal, c.signal) << c.body;
  }
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The child asks for the signal itself, so that it comes while it runs; the program
// must pass it on, wait for the child, and then end by it. Sent by kill, SIGINT and
// SIGQUIT are signals from outside too (the terminal's keys reach the child itself).
TEST(PosixProcesses, PassesASignalFromOutsideOnToTheChildThenEndsByIt) {
  TempFolder t;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) {
    std::string script = t.file("child",
                                "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nkill -" +
                                    std::to_string(sig) + " $PPID\nexec sleep 30\n",
                                0755);
    EXPECT_EXIT(
        {
          signals::install(signals::Handlers::kAll);
          PosixProcesses processes;
          processes.run(script, {script}, {}, -1);
          std::_Exit(0);
        },
        testing::KilledBySignal(sig), "");
    std::string pid = t.read("pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(gone(static_cast<pid_t>(std::stoi(pid)))) << "left running: " << pid;
    if (!gone(static_cast<pid_t>(std::stoi(pid))))
      ::kill(static_cast<pid_t>(std::stoi(pid)), SIGKILL);
  }
}

// Standard output is held to a line's end; a signal that ends the process meanwhile
// writes out what is held first, once that is asked for.
TEST(PosixStreams, ASignalWritesOutWhatIsHeldBeforeTheEnd) {
  for (bool on_signal : {true, false}) {
    TempFolder t;
    const std::string out = t.path + "/out";
    EXPECT_EXIT(
        {
          signals::install(signals::Handlers::kAll);
          const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (file < 0 || ::dup2(file, STDOUT_FILENO) != STDOUT_FILENO) std::_Exit(3);
          PosixStreams streams;
          if (on_signal) streams.write_out_on_signal();
          streams.write_out("a whole line\r\n");
          streams.flush();
          streams.write_out("half a li");
          raise(SIGTERM);
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(t.read("out"), on_signal ? "a whole line\r\nhalf a li" : "a whole line\r\n");
  }
}

TEST(PosixFileSystem, LockFolderWaitsForTheHolderAndSaysSoOnce) {
  TempFolder t;
  PosixFileSystem files;
  int held = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::atomic<int> waits{0};
  std::atomic<bool> locked{false};
  int handle = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::thread second([&] {
    EXPECT_TRUE(files.lock_folder(handle, [&] { ++waits; }));
    locked = true;
  });
  while (waits == 0) std::this_thread::yield();
  EXPECT_FALSE(locked);
  ::close(held);
  second.join();
  EXPECT_EQ(waits, 1);
  ASSERT_GE(handle, 0);
  // Held now: another open of the folder cannot have it until the handle is closed.
  int other = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  EXPECT_FALSE(files.lock_folder(handle, [&] { ++waits; }));
  EXPECT_EQ(files.close(handle), 0);
  EXPECT_EQ(waits, 1);
}

TEST(BuiltinInterpreter, BesideTheProgramElseInstalled) {
  TempFolder t;
  std::filesystem::create_directories(t.path + "/bin");
  std::filesystem::create_directories(t.path + "/libexec/quoplem");
  const std::string program = t.file("bin/quoplem", "", 0755);
  const std::string beside = t.path + "/bin/quoplem-cmd";
  const std::string installed = t.path + "/libexec/quoplem/quoplem-cmd";
  EXPECT_EQ(builtin_interpreter(program), installed);  // neither: the last looked for
  t.file("libexec/quoplem/quoplem-cmd", "", 0755);
  EXPECT_EQ(builtin_interpreter(program), installed);
  t.file("bin/quoplem-cmd", "", 0644);  // not a program: passed over
  EXPECT_EQ(builtin_interpreter(program), installed);
  chmod(beside.c_str(), 0755);
  EXPECT_EQ(builtin_interpreter(program), beside);
  EXPECT_EQ(builtin_interpreter(""), "");
}

// The file this process was started from, whatever name exec was given for it, by an
// absolute path without links, "." or "..".
TEST(ExecutablePath, IsThisProgramWithLinksResolved) {
  const std::string path = executable_path(nullptr);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/') << path;
  EXPECT_EQ(std::filesystem::canonical(path).string(), path);
  const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  ASSERT_NE(started, nullptr);
  struct stat named;
  struct stat ran;
  ASSERT_EQ(::stat(path.c_str(), &named), 0) << path;
  ASSERT_EQ(::stat(started, &ran), 0) << started;
  EXPECT_TRUE(named.st_dev == ran.st_dev && named.st_ino == ran.st_ino) << path << " / " << started;
}

}  // namespace
}  // namespace quoplem
