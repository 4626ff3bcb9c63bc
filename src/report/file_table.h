// Open-file records by file number, and the file operations of a run with the
// failure message of every refusal.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "platform/system_interfaces.h"

namespace quoplem {

struct OpenFile {
  static constexpr std::size_t kBufferSize = 512;
  int number = 0;
  int handle = -1;
  std::string full_name;
  std::array<char, kBufferSize> buffer{};
  std::size_t filled = 0;  // bytes in the buffer
  std::size_t next = 0;    // the next byte to hand out
  bool ended = false;      // the physical end has been met
};

// The message for a device failure, or empty when the error is none.
std::string_view device_failure(int error);

class FileTable {
 public:
  static constexpr int kMaxNumber = 255;

  explicit FileTable(FileSystem& file_system) : file_system_(file_system) {}
  ~FileTable() { close_all(); }
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // Opens an existing plain file, relative to the folder the run stands in
  // (FileSystem::enter_folder), for reading under `number`. Nothing is read yet.
  void open_for_reading(std::string_view name, int number, Site site);
  // Closing a number under which nothing is open is passed over.
  void close_file(int number, Site site);
  // Deletes every plain file that matches `name` ('*' and '?' in its last part).
  void delete_matching(std::string_view name, Site site);

  OpenFile* record(int number);
  // Reads the next block into the record's buffer; false at the physical end.
  bool fill(OpenFile& file, Site site);
  // Closes everything still open, refusals passed over: the run is ending.
  void close_all() noexcept;

 private:
  std::string resolve(std::string_view name) const;

  FileSystem& file_system_;
  std::map<int, std::unique_ptr<OpenFile>> open_;
};

}  // namespace quoplem
