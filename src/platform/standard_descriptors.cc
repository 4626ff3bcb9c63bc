#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/syscalls.h"

namespace quoplem {

bool claim_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the ones below it are open by now. Open
    // across exec, as the standard descriptors are: the interpreter shares them.
    int opened = -1;
    do {
      opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return false;
    if (opened != fd) {
      int placed = ::dup2(opened, fd);
      xclose(opened);
      if (placed != fd) return false;
    }
  }
  return true;
}

}  // namespace quoplem
