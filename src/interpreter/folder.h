// Reading one folder: its listable entries with their sizes and times, in name order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quoplem::interpreter {

struct Entry {
  std::size_t name_offset = 0;  // into FolderContents::names
  std::uint16_t name_size = 0;
  bool folder = false;      // else a regular file
  bool mount_root = false;  // a folder on which another file system is mounted
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
  dev_t dev = 0;
};

/// The entries of one folder. Names are kept in one buffer, so that a folder of a
/// million files costs two allocations, not a million.
struct FolderContents {
  std::vector<Entry> entries;
  std::string names;
  std::string prepared;  // the sink's own, made from the rest (FolderSink::prepare)
  std::string_view name(const Entry& e) const {
    return {names.data() + e.name_offset, e.name_size};
  }
  void clear() {
    entries.clear();
    names.clear();
    prepared.clear();
  }
};

/// Reads the folder open as `fd` into `out` (replacing what it held): regular files and
/// folders only, in byte order of their names. Names beginning with "." are left out,
/// as are symbolic links (never followed), other file types, and entries that vanish or
/// cannot be examined while the folder is read. `buffer` is scratch space that callers
/// keep between calls.
///
/// Touches no shared state, so readers on several threads may each fill their own
/// FolderContents. Returns 0, or the errno of a folder that cannot be read.
int read_folder(int fd, FolderContents* out, std::vector<char>* buffer);

}  // namespace quoplem::interpreter
