// A file system holding one file, dir.lis in the drive root (the folder it stands in),
// served from memory in reads of at most `chunk` bytes, so that short reads reach the
// reader as well.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system_interfaces.h"

namespace quoplem::fuzzing {

inline constexpr const char* kDrive = "/drive";

class MemoryListing : public FileSystem {
 public:
  MemoryListing(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}

  int open_read(const std::string& path, int* handle) override {
    if (path != "dir.lis") return ENOENT;
    *handle = 3;
    offset_ = 0;
    return 0;
  }
  long read(int handle, char* buffer, std::size_t size, int* error) override {
    if (handle != 3) {
      *error = EBADF;
      return -1;
    }
    std::size_t n = std::min({size, chunk_, bytes_.size() - offset_});
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return static_cast<long>(n);
  }
  int close(int) override { return 0; }
  int enter_folder(const DriveRoot&) override { return 0; }
  std::string current_directory() override { return kDrive; }
  bool folder_exists(const std::string&) override { return true; }
  int find_plain_files(const std::string&, std::string_view, std::vector<std::string>*) override {
    return ENOENT;
  }
  int is_writable(const std::string&, bool* writable) override {
    *writable = true;
    return 0;
  }
  int remove(const std::string&) override { return 0; }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
};

// The lines of `data` by the reader's rules, written out plainly: data ends at the
// first byte 26; NUL bytes are dropped; a carriage return ends a line and takes a line
// feed right after it; a line feed not after such a carriage return stays in the line,
// with the line feeds after it and one carriage return right after them. `too_long` is
// the index of the first line longer than `max_line`, or the count of lines.
struct ModelLines {
  std::vector<std::string> lines;
  std::size_t too_long = 0;
};

inline ModelLines model_lines(std::string_view data, std::size_t max_line) {
  data = data.substr(0, data.find('\x1a'));
  ModelLines model;
  std::size_t i = 0;
  bool failed = false;
  while (i < data.size() && !failed) {
    std::string line;
    while (i < data.size()) {
      char c = data[i++];
      if (c == '\0') continue;
      if (c == '\r') {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      line.push_back(c);
      if (c == '\n') {
        while (i < data.size() && data[i] == '\n') line.push_back(data[i++]);
        if (i < data.size() && data[i] == '\r') line.push_back(data[i++]);
      }
    }
    if (line.size() > max_line) failed = true;
    model.lines.push_back(std::move(line));
  }
  model.too_long = failed ? model.lines.size() - 1 : model.lines.size();
  return model;
}

}  // namespace quoplem::fuzzing
