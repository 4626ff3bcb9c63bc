// The file named in "> FILE" or ">> FILE": written without harm to anything else, and
// standing under its name only once the command has written all of it.
#pragma once

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/signals.h"

namespace quoplem::interpreter {

// "Insufficient disk space" for a full disk or quota, else "Write fault".
const char* write_failure_text(int error);

// "Too many open files" for an open that found no descriptor left (EMFILE, ENFILE),
// whatever it was for; else `otherwise`.
const char* open_failure_text(int error, const char* otherwise);

// One command's output file. Refused, with nothing written or changed:
// - a symbolic link (never followed, whatever it points to),
// - anything but a regular file (a folder, a fifo, a device, a socket),
// - a file whose owner-write bit is off: it counts as read-only, also for the
//   superuser,
// - with `append`, a file with more than one link.
// The refusals give "Access denied", as do a folder that may not be written and a
// read-only file system; "Insufficient disk space" is for a file system without room
// (no block or no inode left) or a quota; "Too many open files" for no descriptor
// left; "File creation error" is for any other reason the file cannot be made (a
// missing folder, for one).
//
// ">" never writes into an existing file: the output goes to a new file in the same
// folder, owner-only until finished, and the old file is removed once that file is
// made; when none can be made, the old one stays as it was. Where the file system
// allows it the new file has no name at all until finish() links it into place
// (O_TMPFILE), so a process that dies meanwhile, even by SIGKILL, leaves nothing;
// elsewhere it is a hidden file that finish() renames, named to the program that
// started us (platform/child_notes.h) so that it can remove it. The new file has mode
// 0600 from the start whatever the umask: only its owner reads what it names, and no
// umask makes it a file the next ">" refuses. A file system that keeps no mode or
// refuses the change (FAT, exFAT, a FUSE mount without chmod) gives it the access of
// its mount instead.
// ">>" writes at the end of an existing file in place; a missing one is made as ">"
// makes it. A signal that ends the process while a hidden new file stands removes it
// first (a hook of platform/signals.h).
class OutputFile {
 public:
  OutputFile() = default;
  // Discards what finish() did not make stand.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // `name` is relative to the current folder. True with fd() ready for writing; false
  // with the complaint (without a line end) in `complaint`.
  bool open(const std::string& name, bool append, std::string* complaint);
  int fd() const { return fd_; }

  // After the command wrote all of its output: closes the file and, for a new file,
  // gives it its mode and name. False with the complaint, the new file then removed.
  bool finish(std::string* complaint);

  // For a command that failed: closes, and removes the new file if there is one, so
  // that no partial output stands under the name. Appended output stays.
  void discard();

  // What the signal hook reads of the hidden new file.
  struct HiddenFile {
    int folder = -1;
    char name[NAME_MAX + 1] = {};
    volatile sig_atomic_t due = 0;
  };

 private:
  bool open_in_place(const struct stat& before, std::string* complaint);
  bool open_new(bool replacing, std::string* complaint);
  // A new file without a name, where the file system and /proc allow one.
  bool open_unnamed();
  // A new hidden file; 0, or the errno of the last attempt.
  int open_hidden();
  // Gives the unnamed file its name; false with the errno of the refusal.
  bool link_unnamed();
  // The unnamed file, by its /proc path `from`, under a new hidden name, then renamed
  // over the name; false with errno.
  bool link_hidden_then_rename(const char* from);
  // The hidden new file, named to the hook from arm_hidden_removal() to disarm_hidden_removal();
  // the caller holds the signals off around the file's making and its arming.
  void arm_hidden_removal(const std::string& hidden);
  void disarm_hidden_removal();

  int folder_fd_ = -1;
  int fd_ = -1;
  std::string folder_;    // as given, for the note to the program that started us
  std::string name_;      // within the folder
  std::string new_name_;  // the hidden new file; empty when unnamed or appending
  bool unnamed_ = false;  // fd_ is a new file without a name yet
  HiddenFile hidden_;
  signals::Hook hidden_hook_;
};

}  // namespace quoplem::interpreter
