#include "interpreter/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "interpreter/sys.h"

namespace quoplem::interpreter {
namespace {

constexpr const char* kDenied = "Access denied";
constexpr const char* kCannotCreate = "File creation error";

bool acceptable(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
}

}  // namespace

int open_output_file(const std::string& name, bool append, std::string* complaint) {
  // Two rounds at most: a file that appears between the look and the creation is
  // looked at again rather than written blindly.
  for (int round = 0; round < 2; ++round) {
    struct stat before;
    if (fstatat(AT_FDCWD, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        *complaint = errno == EACCES ? kDenied : kCannotCreate;
        return -1;
      }
      // O_EXCL also refuses a dangling symbolic link put there meanwhile.
      int fd = xopenat(AT_FDCWD, name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | (append ? O_APPEND : 0), 0666);
      if (fd >= 0) return fd;
      if (errno == EEXIST) continue;
      *complaint = errno == EACCES || errno == EROFS ? kDenied : kCannotCreate;
      return -1;
    }
    // Look before opening: opening a fifo or a device can block or act on it.
    if (!acceptable(before)) {
      *complaint = kDenied;
      return -1;
    }
    int fd = xopenat(AT_FDCWD, name.c_str(),
                     O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (append ? O_APPEND : 0));
    if (fd < 0) {
      *complaint = errno == ELOOP || errno == EACCES || errno == EROFS || errno == ETXTBSY
                       ? kDenied
                       : kCannotCreate;
      return -1;
    }
    // The name may have been swapped for another file between the look and the open.
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !acceptable(opened) || opened.st_dev != before.st_dev ||
        opened.st_ino != before.st_ino) {
      xclose(fd);
      *complaint = kDenied;
      return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        (!append && ftruncate(fd, 0) != 0)) {
      xclose(fd);
      *complaint = kDenied;
      return -1;
    }
    return fd;
  }
  *complaint = kCannotCreate;
  return -1;
}

}  // namespace quoplem::interpreter
