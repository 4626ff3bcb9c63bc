#include "interpreter/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "interpreter/sys.h"

namespace quoplem::interpreter {
namespace {

constexpr const char* kDenied = "Access denied";
constexpr const char* kCannotCreate = "File creation error";

// The new file as a signal handler sees it: set and cleared only with the interrupt
// signals held, so a handler finds either nothing or a whole name.
int g_pending_folder = -1;
char g_pending_name[NAME_MAX + 1];
volatile std::sig_atomic_t g_pending = 0;

class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kInterruptSignals) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t old_;
};

bool acceptable(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
}

const char* creation_failure_text(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? kDenied : kCannotCreate;
}

// Hidden, so that no listing of the folder shows it; the random end keeps it clear of
// any name a user has, and O_EXCL settles the rest.
std::string new_file_name(const std::string& name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kRandom = 6;
  unsigned char bytes[kRandom];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(getpid()) << 20) ^ ++counter;
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      b ^= static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string out = ".";
  out += name.substr(0, NAME_MAX - kRandom - 2);
  out += '.';
  for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

}  // namespace

const char* write_failure_text(int error) {
  return error == ENOSPC || error == EDQUOT ? "Insufficient disk space" : "Write fault";
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& name, bool append, std::string* complaint) {
  std::size_t slash = name.rfind('/');
  std::string folder = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  name_ = slash == std::string::npos ? name : name.substr(slash + 1);
  folder_fd_ = xopenat(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY);
  if (folder_fd_ < 0) {
    *complaint = errno == EACCES ? kDenied : kCannotCreate;
    return false;
  }
  if (name_.empty() || name_ == "." || name_ == "..") {
    *complaint = kDenied;  // a folder
    discard();
    return false;
  }
  struct stat before;
  if (fstatat(folder_fd_, name_.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      *complaint = errno == EACCES ? kDenied : kCannotCreate;
      discard();
      return false;
    }
    return open_new(false, complaint);
  }
  // The checks come before any change: a refused file stays as it was.
  if (!acceptable(before) || (append && before.st_nlink > 1)) {
    *complaint = kDenied;
    discard();
    return false;
  }
  return append ? open_in_place(before, complaint) : open_new(true, complaint);
}

bool OutputFile::open_in_place(const struct stat& before, std::string* complaint) {
  // Non-blocking and looked at again after the open: the name may have been swapped for
  // a fifo or another file since it was looked at.
  fd_ =
      xopenat(folder_fd_, name_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    if (errno == ENOENT) return open_new(false, complaint);
    *complaint = errno == ELOOP || errno == EACCES || errno == EROFS || errno == ETXTBSY
                     ? kDenied
                     : kCannotCreate;
    discard();
    return false;
  }
  struct stat opened;
  int flags = -1;
  if (fstat(fd_, &opened) != 0 || !acceptable(opened) || opened.st_nlink > 1 ||
      opened.st_dev != before.st_dev || opened.st_ino != before.st_ino ||
      (flags = fcntl(fd_, F_GETFL)) < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *complaint = kDenied;
    discard();
    return false;
  }
  return true;
}

bool OutputFile::open_new(bool replacing, std::string* complaint) {
  mode_t mask = umask(0);
  umask(mask);
  final_mode_ = 0666 & ~mask;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string candidate = new_file_name(name_);
    InterruptsHeld held;
    fd_ = xopenat(folder_fd_, candidate.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd_ < 0) {
      error = errno;
      continue;
    }
    new_name_ = candidate;
    g_pending_folder = folder_fd_;
    std::memcpy(g_pending_name, candidate.c_str(), candidate.size() + 1);
    g_pending = 1;
    error = 0;
  }
  if (fd_ < 0) {
    *complaint = creation_failure_text(error);
    discard();
    return false;
  }
  // The old file goes before any output is written: its data stays with any other link
  // it has, and nothing half made can be read under its name.
  if (replacing && unlinkat(folder_fd_, name_.c_str(), 0) != 0 && errno != ENOENT) {
    *complaint = creation_failure_text(errno);
    discard();
    return false;
  }
  return true;
}

bool OutputFile::finish(std::string* complaint) {
  if (!new_name_.empty() && fchmod(fd_, final_mode_) != 0) {
    *complaint = kCannotCreate;
    discard();
    return false;
  }
  int fd = fd_;
  fd_ = -1;
  // A close interrupted by a signal has still closed; only its other errors count.
  if (close(fd) != 0 && errno != EINTR) {
    *complaint = write_failure_text(errno);
    discard();
    return false;
  }
  bool renamed = true;
  if (!new_name_.empty()) {
    InterruptsHeld held;
    if (renameat(folder_fd_, new_name_.c_str(), folder_fd_, name_.c_str()) != 0) {
      renamed = false;
      *complaint = creation_failure_text(errno);
      unlinkat(folder_fd_, new_name_.c_str(), 0);
    }
    g_pending = 0;
    new_name_.clear();
  }
  xclose(folder_fd_);
  folder_fd_ = -1;
  return renamed;
}

void OutputFile::discard() {
  xclose(fd_);
  fd_ = -1;
  if (!new_name_.empty()) {
    InterruptsHeld held;
    unlinkat(folder_fd_, new_name_.c_str(), 0);
    g_pending = 0;
    new_name_.clear();
  }
  xclose(folder_fd_);
  folder_fd_ = -1;
}

void remove_unfinished_output() {
  if (g_pending == 0) return;
  int saved = errno;
  unlinkat(g_pending_folder, g_pending_name, 0);
  g_pending = 0;
  errno = saved;
}

}  // namespace quoplem::interpreter
