// Opening folders beneath an open one without crossing a symbolic link or a mount.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "interpreter/sys.h"

namespace quoplem::interpreter {

inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
/// The longest relative path opened in one call: far below PATH_MAX, so that a reopen
/// never meets ENAMETOOLONG.
inline constexpr std::size_t kChunk = 1024;

/// One or more names below `dirfd` ("a/b/c"), crossing neither a symbolic link nor a
/// mount, so a folder renamed or replaced meanwhile cannot lead the walk elsewhere. -1
/// with errno; ENOSYS when the kernel (or a sandbox) has no openat2, decided once.
int open_beneath(int dirfd, const std::string& path);

/// Whether `fd` is still the folder `dev` and `ino` named when it was first opened.
bool is_folder(int fd, dev_t dev, ino_t ino);

/// One step down a chain of folders reopened from `dirfd`: level `first` and, with
/// `path_opens`, the levels after it up to `until`, as many as one path of kChunk bytes
/// holds, in one call (one name per call where openat2 is missing). `level(k)` gives
/// level k's `name`, `dev` and `ino`. Sets *last to the deepest level opened, and gives
/// its descriptor when that is still the folder it was; -1 otherwise.
template <class LevelOf>
int open_down(int dirfd, std::size_t first, std::size_t until, bool path_opens, LevelOf level,
              std::size_t* last) {
  *last = first;
  int fd = -1;
  bool opened_by_path = false;
  if (path_opens) {
    std::string path = level(first).name;
    while (*last < until && path.size() + 1 + level(*last + 1).name.size() <= kChunk) {
      ++*last;
      path += '/';
      path += level(*last).name;
    }
    fd = open_beneath(dirfd, path);
    opened_by_path = fd >= 0 || errno != ENOSYS;
    if (!opened_by_path) *last = first;
  }
  if (!opened_by_path) fd = xopenat(dirfd, level(first).name.c_str(), kFolderFlags);
  if (fd < 0) return -1;
  if (!is_folder(fd, level(*last).dev, level(*last).ino)) {
    xclose(fd);
    return -1;
  }
  return fd;
}

}  // namespace quoplem::interpreter
