#include "interpreter/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quoplem::interpreter {

bool xwrite_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int xopenat(int dirfd, const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::openat(dirfd, path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

void xclose(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace quoplem::interpreter
