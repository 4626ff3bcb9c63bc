// The rest of the system as the program sees it: streams, clock, files, processes.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"

namespace quoplem {

// Standard input and output of the process, when they are not the terminal.
class Streams {
 public:
  virtual ~Streams() = default;
  // Holds bytes for standard output until flush(); refusals are passed over.
  virtual void write_out(std::string_view bytes) = 0;
  // Writes out what write_out() holds, in one write.
  virtual void flush() {}
  // Writes to standard error, where the program's own remarks go (they never belong
  // to a redirected output), after what standard output holds; a stream set without
  // one passes them over.
  virtual void write_err(std::string_view) {}
  // One byte of standard input as the system delivers it (may block on a pipe);
  // nothing when the input has ended or cannot be read.
  virtual std::optional<unsigned char> read_in_byte() = 0;
  // The errno of the first write to standard output that the system refused, in part
  // or whole (what flush() wrote so far); 0 when all of it went out.
  virtual int output_refused() const { return 0; }
};

struct Date {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Today's local date, read once per call.
  virtual Date today() = 0;
};

// File operations with the errno of each refusal (0 on success). A relative path is
// taken from the folder entered (enter_folder()), or from the current folder before.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens a plain file for reading; a symbolic link, a folder or a device is refused.
  virtual int open_read(const std::string& path, int* handle) = 0;
  // Bytes read (0 at the end), or -1 with *error set.
  virtual long read(int handle, char* buffer, std::size_t size, int* error) = 0;
  virtual int close(int handle) = 0;
  // Makes the drive root `drive` (the caller's record, its folder open while it is
  // used here) the current folder and the one relative paths are taken from;
  // current_directory() gives its path from now on. No path of it is looked up again.
  virtual int enter_folder(const DriveRoot& drive) = 0;
  virtual std::string current_directory() = 0;
  // An empty `path` is the folder entered itself.
  virtual bool folder_exists(const std::string& path) = 0;
  // The names of the plain, not hidden files in `directory` (empty: the folder
  // entered) that match `pattern` ('*' and '?' allowed), in the order the file system
  // gives them.
  virtual int find_plain_files(const std::string& directory, std::string_view pattern,
                               std::vector<std::string>* names) = 0;
  // Whether the owner may write the file (a file without it counts as read-only).
  virtual int is_writable(const std::string& path, bool* writable) = 0;
  virtual int remove(const std::string& path) = 0;
  // Why a new file could not be made in the folder entered, as far as the system
  // says without one being made: EROFS, EACCES, ENOSPC; 0 when it says nothing.
  virtual int refuses_new_files() { return 0; }
  // Removes `path` only if it is the plain file with that device and inode number
  // (never a link to it, nor a file put in its place); 0, or the errno: ENOENT when
  // it is gone or is another file. A file system without inodes removes nothing.
  virtual int remove_exact(const std::string&, std::uint64_t, std::uint64_t) { return ENOENT; }
  // From now until keep_on_signal(): a signal from outside that ends the process first
  // removes `path`, if it still is the plain file open as `handle` and its owner may
  // write it (platform/removal_on_signal.h).
  virtual void remove_on_signal(const std::string&, int) {}
  // The same for a file that a command is about to make under `name` in the current
  // folder: until keep_on_signal() (or remove_on_signal() for the file once opened), a
  // signal removes the plain file its owner may write that then stands under `name`,
  // unless it is the one that stood there now.
  virtual void remove_new_on_signal(const std::string&) {}
  virtual void keep_on_signal() {}
  // What a signal would do now, done by the program's own end: the file armed above
  // removed (on the same conditions), and the removal disarmed.
  virtual void remove_as_on_signal() {}
  // Locks the folder open as `folder` itself, exclusively (an advisory lock that
  // writes nothing, held by that open folder and whoever shares it; closing the
  // descriptor releases it). When another holds the lock, calls `on_wait` once and
  // waits for it. False when nothing could be locked (a file system without such
  // locks), and the run goes on without.
  virtual bool lock_folder(int, const std::function<void()>&) { return false; }
};

// How a child ended.
struct ChildEnd {
  int start_error = 0;  // the errno of a start that failed; 0 when it started
  int signal = 0;       // the signal that ended it; 0 when it exited or never started
  std::string notes{};  // what it wrote to its notes (platform/child_notes.h)
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `path` with `arguments` (the first being the program's own name) and
  // `environment`, and waits for it to end. Its exit status is not handed back.
  // `drive`, when not -1, is the drive root's descriptor (platform/drive.h), which
  // also holds the drive lock (FileSystem::lock_folder): the child gets it, named in
  // its environment, and so holds the lock until it has ended, even if this process
  // dies first.
  virtual ChildEnd run(const std::string& path, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, int drive) = 0;
};

}  // namespace quoplem
