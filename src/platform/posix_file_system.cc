/*
 * Carries out file work with POSIX calls whose relative paths start at at_folder(). enter_folder()
 * changes the working folder and also records the drive, whose path current_directory() reports
 * from then on. Opening, listing and removing return 0 or an errno value. Removal on a signal is
 * left to removal_, which is armed with a folder descriptor and a bare name and is disarmed by
 * keep_on_signal().
 */
#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/syscalls.h"

namespace quoplem {

int PosixFileSystem::open_read(const std::string& path, int* handle) {
  // Non-blocking so that a fifo in the listing's place cannot hang the run.
  int fd = xopenat(at_folder(), path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since closing may change errno.
    int error = errno;
    xclose(fd);
    return error;
  }
  // The type is read from the open descriptor, so it is that of the file to be read, whatever the
  // path names by now.
  if (!S_ISREG(st.st_mode)) {
    xclose(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *handle = fd;
  return 0;
}

long PosixFileSystem::read(int handle, char* buffer, std::size_t size, int* error) {
  ssize_t n = xread(handle, buffer, size);
  if (n < 0) *error = errno;
  return static_cast<long>(n);
}

int PosixFileSystem::close(int handle) { return handle < 0 ? EBADF : xclose(handle); }

int PosixFileSystem::enter_folder(const DriveRoot& drive) {
  if (::fchdir(drive.fd) != 0) return errno;
  // Only the address is kept: `drive` must outlive every later use of this object.
  drive_ = &drive;
  return 0;
}

int PosixFileSystem::refuses_new_files() {
  struct statvfs fs{};
  const int folder = at_folder();
  // When the file system cannot be asked, 0 is returned: no reason to refuse is known.
  if ((folder == AT_FDCWD ? ::statvfs(".", &fs) : ::fstatvfs(folder, &fs)) != 0) return 0;
  if ((fs.f_flag & ST_RDONLY) != 0) return EROFS;
  // AT_EACCESS checks with the effective user and group, as creating a file would; plain access
  // checks the real ones.
  if (::faccessat(folder, ".", W_OK, AT_EACCESS) != 0) return errno;
  // A file system that counts no inodes says 0 of them.
  if ((fs.f_files > 0 && fs.f_favail == 0) || (fs.f_blocks > 0 && fs.f_bavail == 0)) return ENOSPC;
  return 0;
}

std::string PosixFileSystem::current_directory() {
  if (drive_ != nullptr) return drive_->path;
  std::string cwd = xgetcwd();
  return cwd.empty() ? std::string(".") : cwd;
}

bool PosixFileSystem::folder_exists(const std::string& path) {
  struct stat st{};
  // With flags 0 a symbolic link to a folder counts as a folder, unlike in the lookups that pass
  // AT_SYMLINK_NOFOLLOW.
  return ::fstatat(at_folder(), path.empty() ? "." : path.c_str(), &st, 0) == 0 &&
         S_ISDIR(st.st_mode);
}

bool name_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more byte and matching resumes behind it. For
      // "a*bc" and "abbc", the star first takes nothing, "c" fails against the second "b", then
      // the star takes the first "b" and the rest fits. Earlier stars need no second try.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int PosixFileSystem::find_plain_files(const std::string& directory, std::string_view pattern,
                                      std::vector<std::string>* names) {
  auto plain = [](int dir_fd, const char* name) {
    struct stat st{};
    return name[0] != '.' && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
  };
  std::string folder = directory.empty() ? "." : directory;
  int dir_fd = xopenat(at_folder(), folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd < 0) return errno;
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    std::string name(pattern);
    if (plain(dir_fd, name.c_str())) names->push_back(name);
    xclose(dir_fd);
    return 0;
  }
  // On success the stream owns dir_fd and closedir closes it; on failure it is still ours to
  // close.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    int error = errno;
    xclose(dir_fd);
    return error;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (name_matches(pattern, entry->d_name) && plain(dir_fd, entry->d_name)) {
      names->emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  return 0;
}

int PosixFileSystem::is_writable(const std::string& path, bool* writable) {
  struct stat st{};
  if (::fstatat(at_folder(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  *writable = (st.st_mode & S_IWUSR) != 0;
  return 0;
}

int PosixFileSystem::remove(const std::string& path) {
  return ::unlinkat(at_folder(), path.c_str(), 0) == 0 ? 0 : errno;
}

int PosixFileSystem::remove_exact(const std::string& path, std::uint64_t device,
                                  std::uint64_t inode) {
  struct stat st{};
  if (::fstatat(at_folder(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // A name that now belongs to another file is reported as ENOENT, and that file stays.
  if (!S_ISREG(st.st_mode) || identity_of(st) != FileIdentity{device, inode}) return ENOENT;
  return ::unlinkat(at_folder(), path.c_str(), 0) == 0 ? 0 : errno;
}

void PosixFileSystem::remove_on_signal(const std::string& path, int handle) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    removal_.arm(at_folder(), path, handle);
    return;
  }
  // "a/b" splits into "a" and "b", while "/b" keeps "/" as its folder. O_PATH needs no read
  // permission on the folder itself. If the open fails, this call arms nothing.
  int folder =
      xopenat(at_folder(), path.substr(0, slash == 0 ? 1 : slash).c_str(), O_PATH | O_DIRECTORY);
  if (folder < 0) return;
  removal_.arm(folder, path.substr(slash + 1), handle);
  xclose(folder);
}

void PosixFileSystem::remove_new_on_signal(const std::string& name) {
  removal_.arm_for_new(at_folder(), name);
}

void PosixFileSystem::keep_on_signal() { removal_.disarm(); }

void PosixFileSystem::remove_as_on_signal() { removal_.remove_now(); }

bool PosixFileSystem::lock_folder(int folder, const std::function<void()>& on_wait) {
  int locked = xflock(folder, LOCK_EX | LOCK_NB);
  // The first try does not wait, so on_wait() runs only when someone else holds the lock, and
  // before the call that blocks.
  if (locked != 0 && errno == EWOULDBLOCK) {
    on_wait();
    locked = xflock(folder, LOCK_EX);
  }
  // A file system without locks (or a folder open only by its place): the run goes on
  // as it would without them.
  return locked == 0;
}

}  // namespace quoplem
