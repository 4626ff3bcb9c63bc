#include "interpreter/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quoplem::interpreter {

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
