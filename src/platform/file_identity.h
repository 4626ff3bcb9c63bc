// Which file a descriptor stands for: its device and inode number, which no rename
// changes, and the check that two descriptors are open on one file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace quoplem {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity that `st` records. Reads only `st`: a signal handler may call it.
inline FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The identity of the file open as `fd`; none when it cannot be looked at (errno set).
std::optional<FileIdentity> identity_of(int fd);

// Whether `a` and `b` are open on one file; false when either cannot be looked at.
bool same_file(int a, int b);

}  // namespace quoplem
