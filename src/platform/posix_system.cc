#include "platform/posix_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <memory>

namespace quoplem {

void PosixStreams::write_out(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // refusals of a redirected output are passed over
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<unsigned char> PosixStreams::read_in_byte() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

Date LocalClock::today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int PosixFileSystem::open_read(const std::string& path, int* handle) {
  // Non-blocking so that a fifo in the listing's place cannot hang the run.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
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

long PosixFileSystem::read(int handle, char* buffer, std::size_t size, int* error) {
  for (;;) {
    ssize_t n = ::read(handle, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    *error = errno;
    return -1;
  }
}

int PosixFileSystem::close(int handle) { return ::close(handle) == 0 ? 0 : errno; }

int PosixFileSystem::change_directory(const std::string& path) {
  return ::chdir(path.c_str()) == 0 ? 0 : errno;
}

std::string PosixFileSystem::current_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string(".");
}

bool PosixFileSystem::folder_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return errno;
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    std::string name(pattern);
    if (plain(dir_fd, name.c_str())) names->push_back(name);
    ::close(dir_fd);
    return 0;
  }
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

int PosixFileSystem::is_writable(const std::string& path, bool* writable) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  *writable = (st.st_mode & S_IWUSR) != 0;
  return 0;
}

int PosixFileSystem::remove(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int PosixProcesses::run(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment) {
  std::vector<char*> argv;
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
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaddset(&defaults, s);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t child = 0;
  int error = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return error;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

std::string executable_folder() {
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return {};
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace quoplem
