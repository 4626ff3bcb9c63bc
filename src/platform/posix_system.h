// The system calls behind Streams, Clock, FileSystem and Processes.
#pragma once

#include "platform/system.h"

namespace quoplem {

class PosixStreams : public Streams {
 public:
  void write_out(std::string_view bytes) override;
  std::optional<unsigned char> read_in_byte() override;
};

class LocalClock : public Clock {
 public:
  Date today() override;
};

class PosixFileSystem : public FileSystem {
 public:
  int open_read(const std::string& path, int* handle) override;
  long read(int handle, char* buffer, std::size_t size, int* error) override;
  int close(int handle) override;
  int change_directory(const std::string& path) override;
  std::string current_directory() override;
  bool folder_exists(const std::string& path) override;
  int find_plain_files(const std::string& directory, std::string_view pattern,
                       std::vector<std::string>* names) override;
  int is_writable(const std::string& path, bool* writable) override;
  int remove(const std::string& path) override;
};

class PosixProcesses : public Processes {
 public:
  int run(const std::string& path, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment) override;
};

// '*' any run of characters, '?' any one character; everything else as it is.
bool name_matches(std::string_view pattern, std::string_view name);

// The folder of the running executable, from /proc/self/exe; empty if unknown.
std::string executable_folder();

}  // namespace quoplem
