// Folders and files for tests: a temporary folder that goes with everything in it,
// files of chosen sizes and times, chains of folders deeper than PATH_MAX. A call that
// cannot do its work throws std::runtime_error naming the call and the path.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <set>
#include <string>

namespace quoplem::test_support {

// A fresh folder under /tmp, by its canonical path; removed with everything in it at
// destruction, however deep (folders a test left read-only to its owner as well).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A temporary folder, its files written and read by name.
struct TempFolder {
  // Writes the file `name` (with the folders above it that are missing) and gives it
  // `mode`; returns its path.
  std::string file(const std::string& name, const std::string& text, mode_t mode = 0644) const;
  // What the file holds so far.
  std::string read(const std::string& name) const;
  TempDir dir;
  std::string path = dir.path();
};

// Creates (or replaces) a file of `size` bytes; sizes past 1 MiB are left sparse.
void make_file(const std::string& path, long long size, std::time_t mtime);
void make_folder(const std::string& path);
// Sets the modification time of `path` itself (links are not followed).
void set_time(const std::string& path, std::time_t mtime);
std::string read_file(const std::string& path);
// Appends what `fd` gives to `text`, up to its end or an error.
void read_to_end(int fd, std::string* text);
// What the file holds so far: empty while it is not there, or cannot be read.
std::string read_file_so_far(const std::string& path);
// Creates (or replaces) the file, and the folders above it that are missing.
void write_file(const std::string& path, const std::string& bytes);
// The names in `folder`, "." and ".." aside; none when it cannot be read.
std::set<std::string> names_in(const std::string& folder);

// A chain of `depth` folders named `name`, each inside the one before, the first in
// the folder where it is made. With a `sibling`, every `sibling_every`-th folder from
// there (that folder first, the last of the chain never) also holds an empty folder
// of that name.
struct ChainShape {
  int depth = 0;
  std::string name;
  std::string sibling{};
  int sibling_every = 1;
};
// Makes the chain in `folder` through descriptors, so that it may reach far deeper
// than PATH_MAX; returns a descriptor of its last folder, for the caller to close.
int make_chain(const std::string& folder, const ChainShape& shape);

}  // namespace quoplem::test_support
