// The files and folders of the system, as the program's FileSystem.
#pragma once

#include <fcntl.h>

#include "platform/removal_on_signal.h"
#include "platform/system_interfaces.h"

namespace quoplem {

class PosixFileSystem : public FileSystem {
 public:
  int open_read(const std::string& path, int* handle) override;
  long read(int handle, char* buffer, std::size_t size, int* error) override;
  int close(int handle) override;
  int enter_folder(const DriveRoot& drive) override;
  std::string current_directory() override;
  bool folder_exists(const std::string& path) override;
  int find_plain_files(const std::string& directory, std::string_view pattern,
                       std::vector<std::string>* names) override;
  int is_writable(const std::string& path, bool* writable) override;
  int remove(const std::string& path) override;
  int refuses_new_files() override;
  int remove_exact(const std::string& path, std::uint64_t device, std::uint64_t inode) override;
  bool lock_folder(int folder, const std::function<void()>& on_wait) override;
  void remove_on_signal(const std::string& path, int handle) override;
  void remove_new_on_signal(const std::string& name) override;
  void keep_on_signal() override;
  void remove_as_on_signal() override;

 private:
  // What relative paths are taken from: the folder entered, else the current one.
  int at_folder() const { return drive_ != nullptr ? drive_->fd : AT_FDCWD; }

  const DriveRoot* drive_ = nullptr;  // the folder entered, the caller's record
  RemovalOnSignal removal_;
};

// The pattern of find_plain_files(): '*' any run of characters, '?' any one
// character; everything else as it is.
bool name_matches(std::string_view pattern, std::string_view name);

}  // namespace quoplem
