#include "interpreter/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_notes.h"
#include "platform/syscalls.h"

namespace quoplem::interpreter {
namespace {

constexpr const char* kDenied = "Access denied";
constexpr const char* kCannotCreate = "File creation error";
constexpr const char* kNoSpace = "Insufficient disk space";
constexpr int kAttempts = 100;
// A listing names folders that others may not be allowed to read: whatever the umask,
// from its first byte to its last, only its owner reads it.
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// A command ended by a signal leaves no hidden file of its own.
signals::Verdict remove_hidden(int, const siginfo_t*, void* data) {
  auto& hidden = *static_cast<OutputFile::HiddenFile*>(data);
  if (hidden.due) {
    const int saved = errno;
    unlinkat(hidden.folder, hidden.name, 0);
    hidden.due = 0;
    errno = saved;
  }
  return signals::Verdict::kGoOn;
}

// Owner-only where the file system keeps the bits. One that keeps none or refuses the
// change (FAT and exFAT, a FUSE mount without chmod) gives the file the access of its
// mount (its owner and umask options), and the output is written there all the same.
int make_owner_only(int fd) {
  if (fchmod(fd, kOwnerOnly) == 0) return 0;
  return errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP ? 0 : errno;
}

bool acceptable(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
}

const char* creation_failure_text(int error) {
  if (error == EACCES || error == EPERM || error == EROFS) return kDenied;
  if (error == ENOSPC || error == EDQUOT) return kNoSpace;
  return open_failure_text(error, kCannotCreate);
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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

const char* open_failure_text(int error, const char* otherwise) {
  return error == EMFILE || error == ENFILE ? "Too many open files" : otherwise;
}

const char* write_failure_text(int error) {
  return error == ENOSPC || error == EDQUOT ? kNoSpace : "Write fault";
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& name, bool append, std::string* complaint) {
  std::size_t slash = name.rfind('/');
  folder_ = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  name_ = slash == std::string::npos ? name : name.substr(slash + 1);
  folder_fd_ = xopenat(AT_FDCWD, folder_.c_str(), O_PATH | O_DIRECTORY);
  if (folder_fd_ < 0) {
    *complaint = errno == EACCES ? kDenied : open_failure_text(errno, kCannotCreate);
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
      *complaint = errno == EACCES ? kDenied : open_failure_text(errno, kCannotCreate);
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
                     : open_failure_text(errno, kCannotCreate);
    discard();
    return false;
  }
  struct stat opened;
  const bool same = fstat(fd_, &opened) == 0 && acceptable(opened) && opened.st_nlink <= 1 &&
                    opened.st_dev == before.st_dev && opened.st_ino == before.st_ino;
  const int flags = same ? fcntl(fd_, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *complaint = kDenied;
    discard();
    return false;
  }
  return true;
}

bool OutputFile::open_new(bool replacing, std::string* complaint) {
  // A new file that cannot be made leaves the old one as it was: whoever reads it next
  // is told that the command failed.
  if (!open_unnamed()) {
    int error = open_hidden();
    if (error != 0) {
      *complaint = creation_failure_text(error);
      discard();
      return false;
    }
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

bool OutputFile::open_unnamed() {
  int fd = xopenat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_NOCTTY, kOwnerOnly);
  if (fd < 0) return false;
  if (make_owner_only(fd) != 0) {
    xclose(fd);
    return false;
  }
  // Linked later through /proc, which needs no privilege; without it the file gets a
  // name from the start.
  struct stat opened;
  struct stat through;
  if (fstat(fd, &opened) != 0 || stat(proc_path(fd).c_str(), &through) != 0 ||
      opened.st_dev != through.st_dev || opened.st_ino != through.st_ino) {
    xclose(fd);
    return false;
  }
  fd_ = fd;
  unnamed_ = true;
  return true;
}

int OutputFile::open_hidden() {
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    std::string candidate = new_file_name(name_);
    SignalsBlocked blocked(signals::handled());
    fd_ = xopenat(folder_fd_, candidate.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, kOwnerOnly);
    if (fd_ < 0) {
      error = errno;
      continue;
    }
    arm_hidden_removal(candidate);
    error = make_owner_only(fd_);
  }
  struct stat made;
  if (error == 0 && fstat(fd_, &made) == 0) {
    child_notes::note_temporary(child_notes::descriptor_from_environment(), made.st_dev,
                                made.st_ino, folder_ + "/" + new_name_);
  }
  return error;
}

void OutputFile::arm_hidden_removal(const std::string& hidden) {
  new_name_ = hidden;
  hidden_.folder = folder_fd_;
  std::memcpy(hidden_.name, hidden.c_str(), hidden.size() + 1);
  hidden_.due = 1;
  hidden_hook_.arm(signals::kOutside | signals::kCrash, &remove_hidden, &hidden_);
}

void OutputFile::disarm_hidden_removal() {
  hidden_hook_.disarm();
  hidden_.due = 0;
  new_name_.clear();
}

bool OutputFile::link_unnamed() {
  std::string path = proc_path(fd_);
  if (linkat(AT_FDCWD, path.c_str(), folder_fd_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno != EEXIST) return false;
  // The name was taken after the old file went: replaced, as a rename replaces it.
  return link_hidden_then_rename(path.c_str());
}

bool OutputFile::link_hidden_then_rename(const char* from) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string candidate = new_file_name(name_);
    SignalsBlocked blocked(signals::handled());
    if (linkat(AT_FDCWD, from, folder_fd_, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    arm_hidden_removal(candidate);
    bool renamed = renameat(folder_fd_, candidate.c_str(), folder_fd_, name_.c_str()) == 0;
    int error = errno;
    if (!renamed) unlinkat(folder_fd_, candidate.c_str(), 0);
    disarm_hidden_removal();
    errno = error;
    return renamed;
  }
  errno = EEXIST;
  return false;
}

bool OutputFile::finish(std::string* complaint) {
  bool linked = false;
  if (unnamed_) {
    if (!link_unnamed()) {
      *complaint = creation_failure_text(errno);
      discard();
      return false;
    }
    unnamed_ = false;
    linked = true;
  }
  int fd = fd_;
  fd_ = -1;
  // A close interrupted by a signal has still closed; only its other errors count.
  if (int error = xclose(fd); error != 0 && error != EINTR) {
    *complaint = write_failure_text(error);
    if (linked) unlinkat(folder_fd_, name_.c_str(), 0);  // not all of it was written
    discard();
    return false;
  }
  bool renamed = true;
  if (!new_name_.empty()) {
    SignalsBlocked blocked(signals::handled());
    if (renameat(folder_fd_, new_name_.c_str(), folder_fd_, name_.c_str()) != 0) {
      renamed = false;
      *complaint = creation_failure_text(errno);
      unlinkat(folder_fd_, new_name_.c_str(), 0);
    }
    disarm_hidden_removal();
  }
  xclose(folder_fd_);
  folder_fd_ = -1;
  return renamed;
}

void OutputFile::discard() {
  xclose(fd_);  // an unnamed file goes with its last descriptor
  fd_ = -1;
  unnamed_ = false;
  if (!new_name_.empty()) {
    SignalsBlocked blocked(signals::handled());
    unlinkat(folder_fd_, new_name_.c_str(), 0);
    disarm_hidden_removal();
  }
  xclose(folder_fd_);
  folder_fd_ = -1;
}

}  // namespace quoplem::interpreter
