/*
 * Keeps the files a run has open under their numbers, and turns each errno from the FileSystem
 * into one of the fixed failure messages. The operations ask device_failure() first and choose a
 * message of their own only when it has none. A file goes from open_for_reading() through repeated
 * fill() calls to close_file(), with its buffer and position held in the record. The code counts
 * on the raise functions not returning: nothing after them guards against going on.
 */
#include "report/file_table.h"

#include <cerrno>
#include <new>
#include <vector>

namespace quoplem {
namespace {

// ETXTBSY tells of a program file in use, EWOULDBLOCK of a lock held elsewhere.
bool lock_conflict(int error) { return error == ETXTBSY || error == EWOULDBLOCK; }

}  // namespace

std::string_view device_failure(int error) {
  switch (error) {
    case EROFS:
      return msg::kPermissionDenied;  // write-protected medium
    case ENXIO:
    case ENODEV:
      return msg::kDeviceUnavailable;
    case ENOSPC:
    case EDQUOT:
      return msg::kDeviceFault;  // a write that could not be made
    case ETIMEDOUT:
      return msg::kDeviceTimeout;
    case ENOMEDIUM:
      return msg::kDiskNotReady;
    case EMEDIUMTYPE:
      return msg::kDiskMediaError;
    case EIO:
    case EUCLEAN:
    case EBADMSG:
    case EREMOTEIO:
    case ESTALE:
      return msg::kDeviceIoError;
    default:
      // Empty leaves the choice to the caller, since errors such as ENOENT mean different things
      // to different operations.
      return {};
  }
}

// Joins text only, without looking at the disk: "dir.lis" in "/drive" gives "/drive/dir.lis", and
// in "/" no second slash is added. The result serves to compare names, not to open files.
std::string FileTable::resolve(std::string_view name) const {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string dir = file_system_.current_directory();
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir.append(name);
}

// The pointer holds until the number is closed; opening other files does not move the record.
OpenFile* FileTable::record(int number) {
  auto it = open_.find(number);
  return it == open_.end() ? nullptr : it->second.get();
}

void FileTable::open_for_reading(std::string_view name, int number, Site site) {
  std::string full = resolve(name);
  // Both checks come before the system is asked, so a refused number leaves no handle to close.
  if (number < 1 || number > kMaxNumber) raise_failure(msg::kIllegalFunctionCall, site);
  if (record(number) != nullptr) raise_failure(msg::kFileAlreadyOpen, site);
  int handle = -1;
  // By the name as given: the file system takes it from the folder the run stands in,
  // never from a path of that folder looked up again.
  const std::string path(name);
  int error = file_system_.open_read(path, &handle);
  if (error != 0) {
    if (auto device = device_failure(error); !device.empty()) raise_refusal(device, error, site);
    switch (error) {
      case ENOTDIR:
        raise_refusal(msg::kPathNotFound, error, site);
      case ENOENT: {
        // A missing folder on the way is a missing path; a missing file is not found.
        bool folder_there = file_system_.folder_exists(path.substr(0, path.rfind('/') + 1));
        raise_refusal(folder_there ? msg::kFileNotFound : msg::kPathNotFound, error, site);
      }
      case EACCES:
      case EPERM:
      case ELOOP:
      case EISDIR:
        raise_refusal(msg::kAccessError, error, site);
      case ETXTBSY:
      case EWOULDBLOCK:
        raise_refusal(msg::kPermissionDenied, error, site);
      case ENOMEM:
        raise_refusal(msg::kOutOfMemory, error, site);
      default:
        raise_refusal(msg::kFileNotFound, error, site);
    }
  }
  std::unique_ptr<OpenFile> file;
  try {
    file = std::make_unique<OpenFile>();
  } catch (const std::bad_alloc&) {
    // No record owns the handle yet, so it has to be closed by hand here.
    file_system_.close(handle);
    raise_failure(msg::kOutOfMemory, site);
  }
  file->number = number;
  file->handle = handle;
  file->full_name = std::move(full);
  open_.emplace(number, std::move(file));
}

bool FileTable::fill(OpenFile& file, Site site) {
  if (file.ended) return false;
  int error = 0;
  long got = file_system_.read(file.handle, file.buffer.data(), file.buffer.size(), &error);
  if (got < 0) {
    if (auto device = device_failure(error); !device.empty()) raise_failure(device, site);
    raise_failure(lock_conflict(error) ? msg::kPermissionDenied : msg::kAccessError, site);
  }
  // The new block overwrites the old, so the caller must have used up the buffer first. With full
  // reads a file of 600 bytes comes as 512, then 88, then 0, which sets ended.
  file.filled = static_cast<std::size_t>(got);
  file.next = 0;
  if (got == 0) file.ended = true;
  return got > 0;
}

void FileTable::close_file(int number, Site site) {
  auto it = open_.find(number);
  if (it == open_.end()) return;
  int error = file_system_.close(it->second->handle);
  open_.erase(it);  // gone whether or not the system agreed
  // On Linux an interrupted close has already released the descriptor, so EINTR is no failure.
  if (error != 0 && error != EINTR) {
    if (auto device = device_failure(error); !device.empty()) raise_failure(device, site);
    raise_failure(lock_conflict(error) ? msg::kPermissionDenied : msg::kAccessError, site);
  }
}

void FileTable::close_all() noexcept {
  for (auto& [number, file] : open_) file_system_.close(file->handle);
  open_.clear();
}

void FileTable::delete_matching(std::string_view name, Site site) {
  std::size_t slash = name.rfind('/');
  std::string folder(name.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
  std::string_view pattern = name.substr(folder.size());
  std::vector<std::string> found;
  // A name ending in a slash has no pattern and counts as not found without a search.
  int search = pattern.empty() ? ENOENT : file_system_.find_plain_files(folder, pattern, &found);
  if (search != 0 || found.empty())
    raise_refusal(msg::kFileNotFound, search != 0 ? search : ENOENT, site);
  // Files go one by one, so a refusal leaves the earlier ones deleted.
  for (const std::string& each : found) {
    std::string path = folder + each;
    std::string full = resolve(path);
    for (const auto& [number, file] : open_) {
      if (file->full_name == full) raise_failure(msg::kFileAlreadyOpen, site);
    }
    bool writable = true;
    int error = file_system_.is_writable(path, &writable);
    // Unlinking needs rights on the folder only, so without this check a read-only file would go.
    if (error == 0 && !writable) raise_refusal(msg::kAccessError, EACCES, site);  // read-only
    if (error == 0) error = file_system_.remove(path);
    if (error == 0) continue;
    if (auto device = device_failure(error); !device.empty()) raise_refusal(device, error, site);
    raise_refusal(error == EACCES || error == EPERM ? msg::kAccessError : msg::kFileNotFound, error,
                  site);
  }
}

}  // namespace quoplem
