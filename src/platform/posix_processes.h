// The system calls behind Streams, Clock, FileSystem and Processes.
#pragma once

#include <fcntl.h>

#include "platform/held_output.h"
#include "platform/removal_on_signal.h"
#include "platform/signals.h"
#include "platform/system_interfaces.h"

namespace quoplem {

// Standard output held until a line's end (platform/held_output.h); written out at
// flush() and at destruction.
class PosixStreams : public Streams {
 public:
  PosixStreams();
  ~PosixStreams() override;
  PosixStreams(const PosixStreams&) = delete;
  PosixStreams& operator=(const PosixStreams&) = delete;

  void write_out(std::string_view bytes) override;
  void flush() override;
  void write_err(std::string_view bytes) override;
  // A read interrupted by a signal lets the main thread catch up (signals::catch_up())
  // and reads on.
  std::optional<unsigned char> read_in_byte() override;

  // From now on a signal from outside that ends the process first writes out what is
  // held. Not for a pipe or socket, whose reader may not be reading: the end would wait
  // for it.
  void write_out_on_signal();

 private:
  HeldOutput out_;
  signals::Hook hook_;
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
  void remove_new_on_signal(const std::string& name) override;
  void keep_on_signal() override;
  void remove_as_on_signal() override;

 private:
  int folder_ = AT_FDCWD;  // what relative paths are taken from
  std::string folder_path_;
  RemovalOnSignal removal_;
};

// While the child runs, a signal from outside that would end the process is passed on
// to it, and the end waits until it has ended (a hook of platform/signals.h that holds
// the signal); the interrupt keys of the terminal reach the child themselves, and its
// end decides. The child gets SIGTERM when this process dies (PR_SET_PDEATHSIG), its
// notes pipe as descriptor 3 (named in its environment, platform/child_notes.h) and the
// drive root, which holds the lock, as descriptor 4 (named by QUOPLEM_DRIVE_FD,
// platform/drive.h).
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
