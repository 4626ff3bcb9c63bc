#include "platform/posix_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/posix_file_system.h"
#include "platform/signals.h"
#include "support/files.h"
#include "support/wait.h"

namespace quoplem {
namespace {

using test_support::TempFolder;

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
      test_support::write_file(t.path + "/gate", "");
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

}  // namespace
}  // namespace quoplem
