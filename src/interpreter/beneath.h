// Opening folders beneath an open one without crossing a symbolic link or a mount.
#pragma once

#include <fcntl.h>

#include <string>

namespace quoplem::interpreter {

inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
/// The longest relative path opened in one call: far below PATH_MAX, so that a reopen
/// never meets ENAMETOOLONG.
inline constexpr std::size_t kChunk = 1024;

/// One or more names below `dirfd` ("a/b/c"), crossing neither a symbolic link nor a
/// mount, so a folder renamed or replaced meanwhile cannot lead the walk elsewhere. -1
/// with errno; ENOSYS when the kernel (or a sandbox) has no openat2, decided once.
int open_beneath(int dirfd, const std::string& path);

}  // namespace quoplem::interpreter
