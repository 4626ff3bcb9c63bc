#include "platform/drive.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/file_identity.h"
#include "platform/syscalls.h"

namespace quoplem {
namespace {

// Tries at a drive whose folder keeps moving while it is opened.
constexpr int kAttempts = 8;

// The folder as the environment or the password database names it; empty for none.
std::string drive_as_given(DriveOrigin* origin) {
  *origin = DriveOrigin::kQuoplemDrive;
  if (const char* drive = std::getenv("QUOPLEM_DRIVE"); drive != nullptr && *drive != '\0') {
    return drive;
  }
  *origin = DriveOrigin::kHome;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  *origin = DriveOrigin::kNone;
  return {};
}

// Whether `fd` is the folder (device and inode) that `st` describes.
bool is_folder(int fd, const struct stat& st) {
  struct stat opened;
  return ::fstat(fd, &opened) == 0 && S_ISDIR(opened.st_mode) &&
         identity_of(opened) == identity_of(st);
}

// Whether the absolute `path`, followed one name at a time through no symbolic link,
// leads to the folder open as `fd`: 0; ESTALE when it leads elsewhere or nowhere (a
// link or another folder put on the way since the path was resolved); or the errno of
// an open that failed for another reason (no descriptor left, for one).
int lead_to(const std::string& path, int fd) {
  int at = xopenat(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  for (std::size_t begin = 1; at >= 0 && begin < path.size();) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(begin, end - begin);
    int next = name.empty() ? at : xopenat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    int error = errno;
    if (next != at) xclose(at);
    at = next;
    errno = error;
    begin = end + 1;
  }
  if (at < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ESTALE : errno;
  bool same = same_file(at, fd);
  xclose(at);
  return same ? 0 : ESTALE;
}

int open_folder(const std::string& path) {
  int fd = xopenat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  // A folder that may be entered but not read is still the drive: the lock and the
  // listing then fail as they would there.
  if (fd < 0 && errno == EACCES) fd = xopenat(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
  return fd;
}

}  // namespace

DriveRoot open_drive_root() {
  DriveRoot root;
  root.path = drive_as_given(&root.origin);
  if (root.path.empty()) return root;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = open_folder(root.path);
    if (fd < 0) {
      root.error = errno;
      return root;
    }
    // The path is looked at after the open, and must still lead to the folder opened:
    // headers then name the folder that is listed.
    std::string real = xrealpath(root.path);
    int error = real.empty() || real.front() != '/' ? ESTALE : lead_to(real, fd);
    if (error == 0) return DriveRoot{.fd = fd, .path = real, .origin = root.origin};
    xclose(fd);
    root.error = error;
    if (error != ESTALE) break;
  }
  return root;
}

DriveRoot inherited_drive_root(bool* handed_down) {
  *handed_down = false;
  const char* number = std::getenv(std::string(kDriveFdEntryName).c_str());
  const char* path = std::getenv("QUOPLEM_DRIVE");
  if (number != nullptr && *number != '\0' && path != nullptr && *path == '/') {
    int fd = -1;
    const char* end = number + std::char_traits<char>::length(number);
    auto [at, error] = std::from_chars(number, end, fd);
    // Only the folder QUOPLEM_DRIVE names: a number that names another file or folder
    // is not the drive, and headers would name one folder over the entries of another.
    // Looked at without a descriptor, which a run short of them may not have.
    struct stat named;
    if (error == std::errc() && at == end && fd > 2 && ::stat(path, &named) == 0 &&
        is_folder(fd, named)) {
      *handed_down = true;
      return DriveRoot{.fd = fd, .path = path, .origin = DriveOrigin::kQuoplemDrive};
    }
  }
  return open_drive_root();
}

}  // namespace quoplem
