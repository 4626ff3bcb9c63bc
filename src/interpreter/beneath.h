// Opening folders beneath an open one without crossing a symbolic link or a mount.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace quoplem::interpreter {

inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
// The longest relative path opened in one call: far below PATH_MAX, so that a reopen
// never meets ENAMETOOLONG.
inline constexpr std::size_t kChunk = 1024;

// The folder `path` below `dirfd`: one name, or several joined by "/" (at most kChunk
// bytes), crossing no symbolic link and no mount (bind mounts of the same file system
// included), so that a folder renamed, replaced or mounted over meanwhile cannot lead
// anywhere else. -1 with errno: ELOOP for a link, EXDEV for a mount. Where the kernel
// (or a sandbox) has no openat2, decided once, a path of several names gives ENOSYS
// and one name is opened with openat and refused (EXDEV) once open when it lies on
// another mount than `dirfd`.
int open_beneath(int dirfd, const std::string& path);

// Whether `fd` is still the folder `dev` and `ino` named when it was first opened.
bool is_same_folder(int fd, dev_t dev, ino_t ino);

}  // namespace quoplem::interpreter
