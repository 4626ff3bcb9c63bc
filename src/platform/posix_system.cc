/*
 * Carries out the program's system interfaces with POSIX calls: streams, date, files, folder locks
 * and child processes. Many file calls return 0 or an errno and hand their result back through a
 * pointer. A child's run goes through Forwarding, whose handler shares two globals with it, so one
 * child at a time can be followed. The functions at the end find the running executable, derive
 * the interpreter's place from it, and end the process by a chosen signal.
 */
#include "platform/posix_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/write_all.h"

namespace quoplem {
// Refusals of a redirected output are passed over.
void PosixStreams::write_out(std::string_view bytes) {
  write_all(STDOUT_FILENO, bytes.data(), bytes.size());
}

void PosixStreams::write_err(std::string_view bytes) {
  write_all(STDERR_FILENO, bytes.data(), bytes.size());
}

std::optional<unsigned char> PosixStreams::read_in_byte() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    // Only an interrupted read is tried again; end of input and other errors both give nullopt.
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

Date LocalClock::today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0: 5 March 2024 comes as 124, 2, 5 and leaves as
  // 2024, 3, 5.
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The kind of file is checked on the open descriptor, not on the path, so the file checked is the
// one read even if the path is replaced meanwhile. A link as the last part of the path fails with
// ELOOP. On failure *handle is left as it was.
int PosixFileSystem::open_read(const std::string& path, int* handle) {
  // Non-blocking so that a fifo in the listing's place cannot hang the run.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Kept before close(), which may set errno itself.
    int error = errno;
    ::close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *handle = fd;
  return 0;
}

// Returns the bytes read, which may be fewer than size, 0 at the end of the file, or -1 with
// *error set. *error is not touched otherwise.
long PosixFileSystem::read(int handle, char* buffer, std::size_t size, int* error) {
  for (;;) {
    ssize_t n = ::read(handle, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    *error = errno;
    return -1;
  }
}

// Not repeated after EINTR: on Linux the descriptor is released by then, and its number may
// already belong to another open file.
int PosixFileSystem::close(int handle) { return ::close(handle) == 0 ? 0 : errno; }

// Holds for the whole process: relative paths given to the other methods are taken from the new
// folder afterwards.
int PosixFileSystem::change_directory(const std::string& path) {
  return ::chdir(path.c_str()) == 0 ? 0 : errno;
}

std::string PosixFileSystem::current_directory() {
  // With a null buffer getcwd() allocates the result, hence the free(). It fails, for one, when
  // the current folder has been removed.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string(".");
}

bool PosixFileSystem::folder_exists(const std::string& path) {
  struct stat st {};
  // stat() follows links, so a link to a folder counts as one; a failure of any kind reads as
  // false.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool name_matches(std::string_view pattern, std::string_view name) {
  // star is the last '*' met and resume the place in the name where its run ends so far. An
  // earlier star need not be tried again, since the later one can take up any further characters.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // The star's run grows by one character and the rest is tried again. "*.lis" on "a.b.lis"
      // matches the first dot, fails at 'b', and goes on with p = 1, n = 2.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after the trailing stars means the name was too short, as with "?" and "".
  return p == pattern.size();
}

// Matches are added to *names without clearing it, in the order the folder gives them. A pattern
// without wildcards that finds nothing is no error: 0 comes back and nothing is added.
int PosixFileSystem::find_plain_files(const std::string& directory, std::string_view pattern,
                                      std::vector<std::string>* names) {
  auto plain = [](int dir_fd, const char* name) {
    struct stat st {};
    // Hidden names are left out even when the pattern spells them, and links are not followed, so
    // a link to a plain file is left out too.
    return name[0] != '.' && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
  };
  std::string folder = directory.empty() ? "." : directory;
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return errno;
  // A fixed name needs one look-up instead of a pass through the folder.
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    std::string name(pattern);
    if (plain(dir_fd, name.c_str())) names->push_back(name);
    ::close(dir_fd);
    return 0;
  }
  // From here the stream owns dir_fd and closedir() closes it; only when this fails is it still
  // ours to close.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(dir_fd);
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

// Tells the owner's write bit, not what this process may do: a file of mode 0444 gives false for
// root as well. A link is judged itself, not its target.
int PosixFileSystem::is_writable(const std::string& path, bool* writable) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  *writable = (st.st_mode & S_IWUSR) != 0;
  return 0;
}

int PosixFileSystem::remove(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// An errno comes back only when the folder cannot be opened. A lock that cannot be had gives 0
// with *handle at -1. Otherwise the caller owns *handle, and the lock lasts as long as that open
// file.
int PosixFileSystem::lock_folder(const std::string& path, const std::function<void()>& on_wait,
                                 int* handle) {
  *handle = -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Tried without blocking first, so that on_wait is called only when another holder is in the
  // way, and just once.
  int locked = ::flock(fd, LOCK_EX | LOCK_NB);
  if (locked != 0 && errno == EWOULDBLOCK) {
    on_wait();
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
  }
  if (locked != 0) {
    // A file system without locks: the run goes on as it would without them.
    ::close(fd);
    fd = -1;
  }
  *handle = fd;
  return 0;
}

namespace {

constexpr std::array<int, 2> kForwarded = {SIGTERM, SIGHUP};
// Globals, since a plain handler is given nothing but the signal number.
volatile std::sig_atomic_t g_child = 0;      // the running child, 0 when none
volatile std::sig_atomic_t g_forwarded = 0;  // the last signal passed on to it

void forward_to_child(int sig) {
  // The handler may run between a failed call and the reading of its errno, which kill() could
  // change.
  int saved = errno;
  g_forwarded = sig;
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
  errno = saved;
}

bool ignored(const struct sigaction& a) {
  // With SA_SIGINFO set the handler is stored in sa_sigaction, so sa_handler has no meaning then.
  return !(a.sa_flags & SA_SIGINFO) && a.sa_handler == SIG_IGN;
}

// The handlers in force while a child runs, and the ones they stood in for.
class Forwarding {
 public:
  // Both signals stay blocked from here until child_started(), or until unblock() when no child
  // could be started.
  Forwarding() {
    sigemptyset(&set_);
    for (int sig : kForwarded) sigaddset(&set_, sig);
    // Blocked until the child's pid is known, so none is lost before it.
    sigprocmask(SIG_BLOCK, &set_, &mask_before_);
    g_forwarded = 0;
    g_child = 0;
    for (std::size_t i = 0; i < kForwarded.size(); ++i) {
      sigaction(kForwarded[i], nullptr, &before_[i]);
      if (ignored(before_[i])) continue;  // as under nohup: stays the user's choice
      struct sigaction a {};
      a.sa_handler = forward_to_child;
      // Neither signal can interrupt the handler while it deals with the other.
      a.sa_mask = set_;
      a.sa_flags = SA_RESTART;
      sigaction(kForwarded[i], &a, nullptr);
    }
  }

  void child_started(pid_t child) {
    // The pid must be set before unblocking: a signal that was pending is delivered at once and
    // goes to this child.
    g_child = child;
    sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
  }

  // The earlier handlers back; the signal that was passed on, or 0.
  int end() {
    // Blocked so that no signal comes while handlers and globals are put back. One that arrives
    // from now on stays pending until unblock() and then meets the earlier handler.
    sigprocmask(SIG_BLOCK, &set_, nullptr);
    for (std::size_t i = 0; i < kForwarded.size(); ++i) {
      sigaction(kForwarded[i], &before_[i], nullptr);
    }
    g_child = 0;
    int noted = g_forwarded;
    g_forwarded = 0;
    return noted;
  }

  void unblock() { sigprocmask(SIG_SETMASK, &mask_before_, nullptr); }

 private:
  sigset_t set_;
  sigset_t mask_before_;
  std::array<struct sigaction, kForwarded.size()> before_{};
};

}  // namespace

ChildEnd PosixProcesses::run(const std::string& path, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  // The pointers borrow from the caller's strings, which must stay unchanged until the spawn. The
  // first argument serves as the child's argv[0]; path is not put in.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);
  // The child starts with every signal as the system sets it, none blocked, and sees
  // no descriptor of ours beyond the three standard ones.
  sigset_t defaults;
  sigemptyset(&defaults);
  // An exec resets handlers but keeps ignored signals ignored, so each is set to its default by
  // name. SIGKILL and SIGSTOP cannot be changed.
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaddset(&defaults, s);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Forwarding has SIGTERM and SIGHUP blocked during the spawn, and the child would inherit that
  // mask.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  Forwarding forwarding;
  pid_t child = 0;
  // The error is the return value itself, not errno.
  int error = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    forwarding.end();
    forwarding.unblock();
    return ChildEnd{error, 0};
  }
  forwarding.child_started(child);
  // Waited for without reaping first: until it is reaped its pid cannot go to another
  // process, so a signal passed on late still reaches the right one.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  // The handlers go before the child is reaped, so none can send to a pid that is free again.
  int noted = forwarding.end();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  forwarding.unblock();
  // Raised after unblock(), or it would only stay pending.
  if (noted != 0) ::raise(noted);  // the earlier handler ends the process
  return ChildEnd{0, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

namespace {

std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

bool is_program(const std::string& path) {
  struct stat st {};
  // Folders carry execute bits too, hence the test for a regular file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string executable_path(const char* argv0) {
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink() adds no terminator and cuts a long path without an error, so a completely filled
  // buffer counts as a failure.
  if (n > 0 && static_cast<std::size_t>(n) < path.size()) {
    path.resize(static_cast<std::size_t>(n));
    return path;
  }
  if (argv0 == nullptr || *argv0 == '\0') return {};
  std::string name = argv0;
  // A relative name is resolved against the current folder, so this must run before that folder is
  // changed.
  if (name.find('/') != std::string::npos) return real_path(name);
  const char* search = std::getenv("PATH");
  if (search == nullptr) return {};
  std::string_view folders = search;
  for (;;) {
    // An empty entry stands for the current folder: "/bin::/opt" tries /bin, then ".", then /opt.
    // Without a further colon substr() takes the whole rest, the last entry.
    std::size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (is_program(candidate)) return real_path(candidate);
    if (colon == std::string_view::npos) return {};
    folders.remove_prefix(colon + 1);
  }
}

// For /usr/bin/x this tries /usr/bin/quoplem-cmd, then /usr/libexec/quoplem/quoplem-cmd. If
// neither is a program the second path is returned all the same; only an executable path without a
// slash gives an empty string.
std::string builtin_interpreter(const std::string& executable) {
  std::size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return {};
  std::string folder = executable.substr(0, slash);
  std::string beside = folder + "/quoplem-cmd";
  std::string installed = folder.substr(0, folder.rfind('/')) + "/libexec/quoplem/quoplem-cmd";
  for (const std::string& candidate : {beside, installed}) {
    if (is_program(candidate)) return candidate;
  }
  return installed;
}

// Dying by the signal lets the parent see it in the wait status. A signal whose default action
// ends nothing, such as SIGCHLD, falls through to the exit code, 128 plus its number.
void end_by_signal(int signal) {
  // The program did not crash: a core file would be of no use, and would land in the
  // drive root, where the program stands.
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction a {};
  a.sa_handler = SIG_DFL;
  sigemptyset(&a.sa_mask);
  ::sigaction(signal, &a, nullptr);
  // A blocked signal would stay pending when raised, and the process would leave by the exit code
  // instead.
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, signal);
  ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace quoplem
