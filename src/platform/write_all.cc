/*
 * Loops on write(2), moving through the buffer by what each call took, until nothing is left or a
 * call fails.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace quoplem {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this, a write that takes nothing would be retried forever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quoplem
