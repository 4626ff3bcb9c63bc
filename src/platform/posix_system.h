// The system calls behind Streams, Clock, FileSystem and Processes.
#pragma once

#include <fcntl.h>

#include "platform/removal_on_signal.h"
#include "platform/system.h"

namespace quoplem {

class PosixStreams : public Streams {
 public:
  void write_out(std::string_view bytes) override;
  void write_err(std::string_view bytes) override;
  std::optional<unsigned char> read_in_byte() override;
};

class PosixClock : public Clock {
 public:
  Date today() override;
};

class PosixFileSystem : public FileSystem {
 public:
  int open_read(const std::string& path, int* handle) override;
  long read(int handle, char* buffer, std::size_t size, int* error) override;
  int close(int handle) override;
  int enter_folder(int folder, const std::string& path) override;
  std::string current_directory() override;
  bool folder_exists(const std::string& path) override;
  int find_plain_files(const std::string& directory, std::string_view pattern,
                       std::vector<std::string>* names) override;
  int is_writable(const std::string& path, bool* writable) override;
  int remove(const std::string& path) override;
  int remove_exact(const std::string& path, std::uint64_t device, std::uint64_t inode) override;
  bool lock_folder(int folder, const std::function<void()>& on_wait) override;
  void remove_on_signal(const std::string& path, int handle) override;
  void keep_on_signal() override;

 private:
  int folder_ = AT_FDCWD;  // what relative paths are taken from
  std::string folder_path_;
  RemovalOnSignal removal_;
};

// While the child runs, SIGTERM and SIGHUP (unless they were ignored) are passed on
// to it; once it has ended, the earlier handlers are put back and the signal is
// raised again, so that whoever handled it before (the terminal) has the last word.
// The child gets SIGTERM when this process dies (PR_SET_PDEATHSIG), its notes pipe as
// descriptor 3 (named in its environment, platform/child_notes.h) and the drive root,
// which holds the lock, as descriptor 4 (named by QUOPLEM_DRIVE_FD, platform/drive.h).
class PosixProcesses : public Processes {
 public:
  ChildEnd run(const std::string& path, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, int drive) override;
};

// '*' any run of characters, '?' any one character; everything else as it is.
bool name_matches(std::string_view pattern, std::string_view name);

// The running executable's own path, symbolic links resolved: /proc/self/exe, else
// `argv0` (looked up in PATH when it has no slash); empty if unknown.
std::string executable_path(const char* argv0);

// Where the interpreter built with the program stands: beside the executable (the
// build tree), else where an installation puts it from the executable's folder
// (build_info::kInstalledInterpreterFolder, ../libexec/quoplem by default). When
// neither is there, the installation's path, the last one looked for; empty for an
// unknown executable.
std::string builtin_interpreter(const std::string& executable);

}  // namespace quoplem
