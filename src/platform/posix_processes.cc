#include "platform/posix_processes.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "platform/child_notes.h"
#include "platform/drive.h"
#include "platform/signals.h"
#include "platform/syscalls.h"

namespace quoplem {

namespace {

// The child a signal from outside is passed on to: 0 while there is none.
struct Forward {
  volatile std::sig_atomic_t child = 0;
};

signals::Verdict forward_to_child(int signal, const siginfo_t* info, void* data) {
  // The terminal's interrupt keys reach the whole foreground group, the child too: not
  // passed on, and the terminal's own hook decides what they mean.
  if ((signal == SIGINT || signal == SIGQUIT) && info != nullptr && info->si_code == SI_KERNEL) {
    return signals::Verdict::kGoOn;
  }
  const auto child = static_cast<pid_t>(static_cast<Forward*>(data)->child);
  if (child <= 0) return signals::Verdict::kGoOn;
  const int saved = errno;
  ::kill(child, signal);
  errno = saved;
  return signals::Verdict::kDefer;
}

}  // namespace

namespace {

// Where the child finds what it shares with the program: the notes pipe, and the drive
// root that holds the lock.
constexpr int kChildNotesFd = 3;
constexpr int kChildDriveFd = 4;
constexpr int kFirstFreeFd = 5;
constexpr std::size_t kMostNotes = std::size_t{64} * 1024;

// A descriptor of the child at kFirstFreeFd or above, so that no move onto the fixed
// numbers overwrites it; -1 stays -1.
int out_of_the_way(int fd) {
  if (fd < 0 || fd >= kFirstFreeFd) return fd;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
}

// `fd` (out of the way) as `target`, open across the exec.
bool place(int fd, int target) { return ::dup2(fd, target) == target; }

void close_from(int first, int keep) {
  if (::syscall(SYS_close_range, first, keep - 1, 0) == 0 &&
      ::syscall(SYS_close_range, keep + 1, ~0U, 0) == 0) {
    return;
  }
  struct rlimit limit{};
  int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                     limit.rlim_cur < 65536
                 ? static_cast<int>(limit.rlim_cur)
                 : 65536;
  for (int fd = first; fd < last; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// In the child, between fork and exec: async-signal-safe calls only. Every signal as
// the system sets it, none blocked, and no descriptor of ours beyond the three
// standard ones, the notes and the drive. The start's errno goes to `report`.
[[noreturn]] void start_child(pid_t parent, const char* path, char* const argv[],
                              char* const envp[], int notes, int drive, int report) {
  signals::reset_for_exec();
  // It ends with the program (SIGTERM, which our interpreter cleans up after): an
  // orphan would go on writing on the drive and on the terminal. A program that died
  // before the request was made is seen in the parent's pid.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
  report = out_of_the_way(report);
  notes = out_of_the_way(notes);
  drive = out_of_the_way(drive);
  int error = 0;
  if (report < 0 || (notes >= 0 && !place(notes, kChildNotesFd)) ||
      (drive >= 0 && !place(drive, kChildDriveFd))) {
    error = errno;
  } else {
    if (notes < 0) ::close(kChildNotesFd);
    if (drive < 0) ::close(kChildDriveFd);
    close_from(kFirstFreeFd, report);
    ::execve(path, argv, envp);
    error = errno;
  }
  if (report >= 0) xwrite_all(report, &error, sizeof error);
  ::_exit(127);
}

// The notes the child left; a descendant that still holds the pipe open writes
// nothing more that is read.
std::string read_notes(int fd) {
  std::string notes;
  char buffer[4096];
  while (notes.size() < kMostNotes) {
    ssize_t n = xread(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    notes.append(buffer, static_cast<std::size_t>(n));
  }
  return notes;
}

class Descriptors {
 public:
  Descriptors() = default;
  ~Descriptors() {
    for (int& fd : fds_) close(fd);
  }
  Descriptors(const Descriptors&) = delete;
  Descriptors& operator=(const Descriptors&) = delete;
  int& operator[](std::size_t i) { return fds_[i]; }
  static void close(int& fd) {
    xclose(fd);
    fd = -1;
  }

 private:
  std::array<int, 4> fds_{-1, -1, -1, -1};
};

}  // namespace

ChildEnd PosixProcesses::run(const std::string& path, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, int drive) {
  // The notes: never blocking the child, read once it has ended. A start that cannot
  // have them goes on without.
  Descriptors fds;
  enum { kNotesRead, kNotesWrite, kReportRead, kReportWrite };
  int pair[2];
  if (::pipe2(pair, O_CLOEXEC | O_NONBLOCK) == 0) {
    fds[kNotesRead] = pair[0];
    fds[kNotesWrite] = pair[1];
  }
  if (::pipe2(pair, O_CLOEXEC) != 0) return ChildEnd{.start_error = errno};
  fds[kReportRead] = pair[0];
  fds[kReportWrite] = pair[1];

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string notes_entry =
      std::string(child_notes::kEntryName) + "=" + std::to_string(kChildNotesFd);
  std::string drive_entry = std::string(kDriveFdEntryName) + "=" + std::to_string(kChildDriveFd);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 3);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  if (fds[kNotesWrite] >= 0) envp.push_back(notes_entry.data());
  if (drive >= 0) envp.push_back(drive_entry.data());
  envp.push_back(nullptr);

  Forward forward;
  signals::Hook forwarding;
  forwarding.arm(signals::kOutside, &forward_to_child, &forward);
  // No handler of ours may run in the child before its signals are set back, nor here
  // before the child is known to the hook.
  sigset_t all;
  sigset_t before_fork;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before_fork);
  const pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child == 0) {
    start_child(parent, path.c_str(), argv.data(), envp.data(), fds[kNotesWrite], drive,
                fds[kReportWrite]);
  }
  int fork_error = errno;
  if (child > 0) forward.child = child;
  ::sigprocmask(SIG_SETMASK, &before_fork, nullptr);
  Descriptors::close(fds[kNotesWrite]);
  Descriptors::close(fds[kReportWrite]);
  if (child < 0) return ChildEnd{.start_error = fork_error};
  int start_error = 0;
  ssize_t got = xread(fds[kReportRead], &start_error, sizeof start_error);
  if (got != static_cast<ssize_t>(sizeof start_error)) start_error = 0;  // it runs
  // Waited for without reaping first: until it is reaped its pid cannot go to another
  // process, so a signal passed on late still reaches the right one.
  siginfo_t info{};
  // A continue or a resize meanwhile is caught up with at once: the screen under the
  // child is shown again.
  while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
    signals::catch_up();
  }
  forwarding.disarm();
  int status = 0;
  xwaitpid(child, &status, 0);
  ChildEnd end{.start_error = start_error};
  if (start_error == 0) {
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (fds[kNotesRead] >= 0) end.notes = read_notes(fds[kNotesRead]);
  }
  signals::end_deferred();  // a signal passed on: the child has ended, so the process does
  return end;
}

}  // namespace quoplem
