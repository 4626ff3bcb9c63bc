#include "interpreter/beneath.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/file_identity.h"
#include "platform/syscalls.h"

namespace quoplem::interpreter {
namespace {

std::atomic<bool> openat2_missing{false};

// Whether `a` and `b` lie on one mount, as far as the kernel tells: by mount ID, else
// by device.
bool same_mount(int a, int b) {
  struct statx sa;
  struct statx sb;
  if (statx(a, "", AT_EMPTY_PATH, STATX_MNT_ID, &sa) == 0 &&
      statx(b, "", AT_EMPTY_PATH, STATX_MNT_ID, &sb) == 0 && (sa.stx_mask & STATX_MNT_ID) != 0 &&
      (sb.stx_mask & STATX_MNT_ID) != 0) {
    return sa.stx_mnt_id == sb.stx_mnt_id;
  }
  struct stat st_a;
  struct stat st_b;
  return fstat(a, &st_a) == 0 && fstat(b, &st_b) == 0 && st_a.st_dev == st_b.st_dev;
}

int open_one_without_openat2(int dirfd, const std::string& name) {
  if (name.find('/') != std::string::npos) {
    errno = ENOSYS;
    return -1;
  }
  int fd = xopenat(dirfd, name.c_str(), kFolderFlags);
  if (fd >= 0 && !same_mount(dirfd, fd)) {
    xclose(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

}  // namespace

int open_beneath(int dirfd, const std::string& path) {
  if (openat2_missing.load(std::memory_order_relaxed)) return open_one_without_openat2(dirfd, path);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFolderFlags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
  // A rename or mount somewhere during the lookup asks for another try; a few thousand
  // in a row are someone's doing, and end it.
  for (int tries = 0; tries < 4096; ++tries) {
    long fd = syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    // EPERM: a sandbox that filters system calls it does not know.
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
      openat2_missing.store(true, std::memory_order_relaxed);
      return open_one_without_openat2(dirfd, path);
    }
    return -1;
  }
  return -1;
}

bool is_same_folder(int fd, dev_t dev, ino_t ino) {
  std::optional<FileIdentity> id = identity_of(fd);
  return id &&
         *id == FileIdentity{static_cast<std::uint64_t>(dev), static_cast<std::uint64_t>(ino)};
}

}  // namespace quoplem::interpreter
