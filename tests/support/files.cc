/*
 * Does the file work of the tests with plain system calls on real paths. Calls that make or change
 * something end in fail() when they cannot, which turns errno into an exception, while
 * read_file_so_far() and names_in() answer with whatever they got. Both whole-file readers go
 * through read_all(), and only read_file() treats its false as an error. TempDir removes its tree
 * through run_command(), which in turn reads its pipe with read_to_end() from here, so the two
 * sources lean on each other.
 */
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/syscalls.h"
#include "support/processes.h"

namespace quoplem::test_support {
namespace {

// The message takes errno as it stands on entry, so a caller must not let a cleanup call such as
// close() overwrite it first.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The whole file; false when it cannot be opened.
bool read_all(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A read error ends the loop there just as the end of the file does, so true says only that the
  // file was opened.
  read_to_end(fd, text);
  close(fd);
  return true;
}

}  // namespace

TempDir::TempDir() {
  char name[] = "/tmp/quoplem-test-XXXXXX";
  if (mkdtemp(name) == nullptr) fail("mkdtemp");
  // /tmp may itself be a link; the resolved name is the one a program sees when it asks for its
  // working directory.
  char canonical[PATH_MAX];
  if (realpath(name, canonical) == nullptr) fail(std::string("realpath ") + name);
  path_ = canonical;
}

TempDir::~TempDir() {
  // A test may have taken the owner's rights to the folder itself; rm copes with the
  // rest, and with trees far deeper than PATH_MAX. The name is ours, from mkdtemp.
  chmod(path_.c_str(), 0700);
  run_command({"/bin/rm", "-rf", "--one-file-system", path_});
}

std::string TempFolder::file(const std::string& name, const std::string& text, mode_t mode) const {
  std::string p = path + "/" + name;
  write_file(p, text);
  // The mode given to open() is cut by the umask and ignored for a file that exists, so the exact
  // mode is set afterwards.
  chmod(p.c_str(), mode);
  return p;
}

std::string TempFolder::read(const std::string& name) const {
  return read_file_so_far(path + "/" + name);
}

void make_file(const std::string& path, long long size, std::time_t mtime) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open " + path);
  // Up to and including 1048576 bytes the file is filled with 'x'; one byte more and only its
  // length is set, so it reads as zeros.
  if (size <= (1 << 20)) {
    std::string bytes(static_cast<std::size_t>(size), 'x');
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("write");
  } else if (ftruncate(fd, size) != 0) {
    fail("ftruncate " + path);
  }
  close(fd);
  // Comes last, since writing or truncating sets the modification time to now.
  set_time(path, mtime);
}

void make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) fail("mkdir " + path);
}

void set_time(const std::string& path, std::time_t mtime) {
  // Access time first, then modification time, both at a whole second.
  timespec times[2] = {{mtime, 0}, {mtime, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail("utimensat " + path);
}

void read_to_end(int fd, std::string* text) {
  char buffer[65536];
  ssize_t n;
  while ((n = xread(fd, buffer, sizeof buffer)) > 0) {
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

std::string read_file(const std::string& path) {
  std::string text;
  if (!read_all(path, &text)) fail("open " + path);
  return text;
}

std::string read_file_so_far(const std::string& path) {
  std::string text;
  read_all(path, &text);
  return text;
}

void write_file(const std::string& path, const std::string& bytes) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code error;
  // The error is not looked at: if a folder is missing after this, the open below fails and names
  // the path. A bare file name has an empty parent and nothing to make.
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open " + path);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    fail("write " + path);
  }
  close(fd);
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

int make_chain(const std::string& folder, const ChainShape& shape) {
  // One descriptor walks down the chain, each folder being made and opened relative to the one
  // above, so neither path length nor open files grow with the depth. A depth of 0 returns
  // `folder` itself.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open " + folder);
  for (int level = 0; level < shape.depth; ++level) {
    // Level 0 is `folder`. With a depth of 7 and sibling_every 3, the folders at levels 0, 3 and 6
    // get a sibling.
    const bool sibling = !shape.sibling.empty() && level % shape.sibling_every == 0;
    if ((sibling && mkdirat(fd, shape.sibling.c_str(), 0755) != 0) ||
        mkdirat(fd, shape.name.c_str(), 0755) != 0) {
      int error = errno;
      close(fd);
      errno = error;
      fail("mkdirat at level " + std::to_string(level) + " of a chain in " + folder);
    }
    int next = openat(fd, shape.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // close() may change errno, which the message below still needs.
    int error = errno;
    close(fd);
    errno = error;
    if (next < 0) fail("openat at level " + std::to_string(level) + " of a chain in " + folder);
    fd = next;
  }
  return fd;
}

}  // namespace quoplem::test_support
