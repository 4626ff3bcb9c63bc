// Reading one folder: its listable entries with their sizes and times, in name order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/walk_hooks.h"

namespace quoplem::interpreter {

struct Entry {
  // The name's first eight bytes as one number, zeros past its end: entries sort by it
  // first, and by the whole name only where it is equal (names hold no NUL byte).
  std::uint64_t order = 0;
  std::size_t name_offset = 0;  // into FolderContents::names
  std::uint16_t name_size = 0;
  bool folder = false;      // else a regular file
  bool mount_root = false;  // a folder on which another file system is mounted
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
  dev_t dev = 0;
};

// The entries of one folder. Names are kept in one buffer, so that a folder of a
// million files costs two allocations, not a million.
struct FolderContents {
  std::vector<Entry> entries;
  std::string names;
  // The sink's own, made from the rest (FolderSink::prepare).
  std::string prepared;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string_view name(const Entry& e) const {
    return {names.data() + e.name_offset, e.name_size};
  }
  void clear() {
    entries.clear();
    names.clear();
    prepared.clear();
    files = 0;
    bytes = 0;
  }
};

// Whether a failure to open or read a folder only passes it over (a folder that may not
// be read, one that vanished or was replaced, a link, another mount): anything else
// loses entries and must fail the walk.
bool passes_over(int error);

// Reads the folder open as `fd` into `out` (replacing what it held): regular files and
// folders only, in byte order of their names. Names beginning with "." are left out,
// as are symbolic links (never followed), other file types, entries that vanish while
// the folder is read and entries that may not be examined. `buffer` is scratch space
// that callers keep between calls; `hooks` (the test build's, walk_hooks.h), when
// given, are asked with `name` the folder's.
//
// Touches no shared state, so readers on several threads may each fill their own
// FolderContents. Returns 0, or the errno of a failure that lost entries (`out` then
// empty); see passes_over().
int read_folder(int fd, FolderContents* out, std::vector<char>* buffer,
                const WalkHooks* hooks = nullptr, std::string_view name = {});

}  // namespace quoplem::interpreter
