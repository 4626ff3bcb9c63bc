#include "platform/posix_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>

#include "base/build_info.h"
#include "platform/child_notes.h"
#include "platform/drive.h"
#include "platform/syscalls.h"

namespace quoplem {

PosixStreams::PosixStreams() : out_(STDOUT_FILENO) {}

PosixStreams::~PosixStreams() { flush(); }

void PosixStreams::write_out(std::string_view bytes) { out_.add(bytes); }

// Refusals of a redirected output are passed over.
void PosixStreams::flush() { out_.write_out(); }

void PosixStreams::write_err(std::string_view bytes) {
  flush();
  xwrite_all(STDERR_FILENO, bytes.data(), bytes.size());
}

std::optional<unsigned char> PosixStreams::read_in_byte() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n == 0 || errno != EINTR) return std::nullopt;
    signals::catch_up();
  }
}

void PosixStreams::write_out_on_signal() {
  hook_.arm(
      signals::kOutside,
      [](int, const siginfo_t*, void* held) {
        static_cast<HeldOutput*>(held)->write_for_signal();
        return signals::Verdict::kGoOn;
      },
      &out_);
}

Date PosixClock::today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Date{.year = local.tm_year + 1900, .month = local.tm_mon + 1, .day = local.tm_mday};
}

int PosixFileSystem::open_read(const std::string& path, int* handle) {
  // Non-blocking so that a fifo in the listing's place cannot hang the run.
  int fd = xopenat(folder_, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    xclose(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    xclose(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *handle = fd;
  return 0;
}

long PosixFileSystem::read(int handle, char* buffer, std::size_t size, int* error) {
  ssize_t n = xread(handle, buffer, size);
  if (n < 0) *error = errno;
  return static_cast<long>(n);
}

int PosixFileSystem::close(int handle) { return handle < 0 ? EBADF : xclose(handle); }

int PosixFileSystem::enter_folder(int folder, const std::string& path) {
  if (::fchdir(folder) != 0) return errno;
  folder_ = folder;
  folder_path_ = path;
  return 0;
}

std::string PosixFileSystem::current_directory() {
  if (folder_ != AT_FDCWD) return folder_path_;
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string(".");
}

bool PosixFileSystem::folder_exists(const std::string& path) {
  struct stat st {};
  return ::fstatat(folder_, path.empty() ? "." : path.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool name_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int PosixFileSystem::find_plain_files(const std::string& directory, std::string_view pattern,
                                      std::vector<std::string>* names) {
  auto plain = [](int dir_fd, const char* name) {
    struct stat st {};
    return name[0] != '.' && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
  };
  std::string folder = directory.empty() ? "." : directory;
  int dir_fd = xopenat(folder_, folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd < 0) return errno;
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    std::string name(pattern);
    if (plain(dir_fd, name.c_str())) names->push_back(name);
    xclose(dir_fd);
    return 0;
  }
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    int error = errno;
    xclose(dir_fd);
    return error;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (name_matches(pattern, entry->d_name) && plain(dir_fd, entry->d_name)) {
      names->emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  return 0;
}

int PosixFileSystem::is_writable(const std::string& path, bool* writable) {
  struct stat st {};
  if (::fstatat(folder_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  *writable = (st.st_mode & S_IWUSR) != 0;
  return 0;
}

int PosixFileSystem::remove(const std::string& path) {
  return ::unlinkat(folder_, path.c_str(), 0) == 0 ? 0 : errno;
}

int PosixFileSystem::remove_exact(const std::string& path, std::uint64_t device,
                                  std::uint64_t inode) {
  struct stat st {};
  if (::fstatat(folder_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_dev != device || st.st_ino != inode) return ENOENT;
  return ::unlinkat(folder_, path.c_str(), 0) == 0 ? 0 : errno;
}

void PosixFileSystem::remove_on_signal(const std::string& path, int handle) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    removal_.arm(folder_, path, handle);
    return;
  }
  int folder =
      xopenat(folder_, path.substr(0, slash == 0 ? 1 : slash).c_str(), O_PATH | O_DIRECTORY);
  if (folder < 0) return;
  removal_.arm(folder, path.substr(slash + 1), handle);
  xclose(folder);
}

void PosixFileSystem::remove_new_on_signal(const std::string& name) {
  removal_.arm_for_new(folder_, name);
}

void PosixFileSystem::keep_on_signal() { removal_.disarm(); }

void PosixFileSystem::remove_as_on_signal() { removal_.remove_now(); }

bool PosixFileSystem::lock_folder(int folder, const std::function<void()>& on_wait) {
  int locked = xflock(folder, LOCK_EX | LOCK_NB);
  if (locked != 0 && errno == EWOULDBLOCK) {
    on_wait();
    locked = xflock(folder, LOCK_EX);
  }
  // A file system without locks (or a folder open only by its place): the run goes on
  // as it would without them.
  return locked == 0;
}

namespace {

// The child a signal from outside is passed on to: 0 while there is none.
struct Forward {
  volatile std::sig_atomic_t child = 0;
};

signals::Verdict forward_to_child(int signal, const siginfo_t* info, void* data) {
  // The terminal's interrupt keys reach the whole foreground group, the child too.
  if ((signal == SIGINT || signal == SIGQUIT) && info != nullptr && info->si_code == SI_KERNEL) {
    return signals::Verdict::kIgnore;
  }
  const auto child = static_cast<pid_t>(static_cast<Forward*>(data)->child);
  if (child <= 0) return signals::Verdict::kGoOn;
  const int saved = errno;
  ::kill(child, signal);
  errno = saved;
  return signals::Verdict::kHold;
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
  struct rlimit limit {};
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
  xwaitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  forwarding.disarm();
  int status = 0;
  xwaitpid(child, &status, 0);
  ChildEnd end{.start_error = start_error};
  if (start_error == 0) {
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (fds[kNotesRead] >= 0) end.notes = read_notes(fds[kNotesRead]);
  }
  signals::release();  // a signal passed on: the child has ended, so the process does
  return end;
}

namespace {

std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

bool is_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string executable_path(const char* argv0) {
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n > 0 && static_cast<std::size_t>(n) < path.size()) {
    path.resize(static_cast<std::size_t>(n));
    return path;
  }
  if (argv0 == nullptr || *argv0 == '\0') return {};
  std::string name = argv0;
  if (name.find('/') != std::string::npos) return real_path(name);
  const char* search = std::getenv("PATH");
  if (search == nullptr) return {};
  std::string_view folders = search;
  for (;;) {
    std::size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (is_program(candidate)) return real_path(candidate);
    if (colon == std::string_view::npos) return {};
    folders.remove_prefix(colon + 1);
  }
}

std::string builtin_interpreter(const std::string& executable) {
  std::size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return {};
  std::string folder = executable.substr(0, slash);
  std::string beside = folder + "/quoplem-cmd";
  // The installed folder's leading ".." each take the last name off, so that the path
  // shown for a missing interpreter reads as it lies.
  std::string installed = folder;
  std::string_view relative = build_info::kInstalledInterpreterFolder;
  while (relative == ".." || relative.starts_with("../")) {
    installed.erase(std::min(installed.rfind('/'), installed.size()));
    relative.remove_prefix(std::min<std::size_t>(3, relative.size()));
  }
  if (!relative.empty()) installed.append("/").append(relative);
  installed += "/quoplem-cmd";
  for (const std::string& candidate : {beside, installed}) {
    if (is_program(candidate)) return candidate;
  }
  return installed;
}

}  // namespace quoplem
