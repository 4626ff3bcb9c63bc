// One command line carried out: cd and dir, the drive they start from, and the
// complaints of both.
#include "interpreter/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "interpreter/command.h"
#include "interpreter/listing_writer.h"
#include "interpreter/output_file.h"
#include "interpreter/progress.h"
#include "interpreter/walker.h"
#include "platform/child_notes.h"
#include "platform/cp437.h"
#include "platform/drive.h"
#include "platform/file_identity.h"
#include "platform/syscalls.h"

namespace quoplem::interpreter {
namespace {

// A complaint goes to standard error and, as a note, to quoplem, which clears its
// screen after a listing command and so shows it again should the run then fail.
int complain(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  xwrite_all(STDERR_FILENO, line.data(), line.size());
  child_notes::note_complaint(child_notes::descriptor_from_environment(), text);
  return 1;
}

// The drive root for one command: the one quoplem hands down (its descriptor stays
// open, as it holds the drive lock), else the drive found and opened here.
class Drive {
 public:
  Drive() : root_(inherited_drive_root(&handed_down_)) {}
  ~Drive() {
    if (!handed_down_) xclose(root_.fd);
  }
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;
  int fd() const { return root_.fd; }
  int error() const { return root_.error; }
  const std::string& path() const { return root_.path; }

 private:
  bool handed_down_ = false;
  DriveRoot root_;
};

std::string current_folder() {
  std::string cwd = xgetcwd();
  return cwd.empty() ? std::string(".") : cwd;
}

// The drive root's path, as the drive was found, when the walk starts there; else the
// host's own path.
std::string start_path(int start_fd) {
  Drive drive;
  if (drive.fd() >= 0 && same_file(drive.fd(), start_fd)) return drive.path();
  return current_folder();
}

int change_folder(const Command& command, int out_fd) {
  if (command.folder.empty()) {
    std::string line = cp437::from_utf8(current_folder(), '_') + "\r\n";
    if (!xwrite_all(out_fd, line.data(), line.size())) return complain("Write fault");
    return 0;
  }
  std::string target;
  std::string_view folder = command.folder;
  for (char c : folder) target += c == '\\' ? '/' : c;
  if (folder.front() != '\\') {
    if (chdir(target.c_str()) != 0) return complain("Invalid directory");
    return 0;
  }
  // From the drive root's descriptor: the root is the folder the drive was found as,
  // wherever it has moved since.
  Drive drive;
  if (drive.fd() < 0) return complain(open_failure_text(drive.error(), "Invalid directory"));
  target.erase(0, target.find_first_not_of('/'));
  int fd = target.empty() ? drive.fd() : xopenat(drive.fd(), target.c_str(), O_PATH | O_DIRECTORY);
  int error = fd < 0 ? errno : fchdir(fd) == 0 ? 0 : errno;
  if (fd != drive.fd()) xclose(fd);
  if (error != 0) return complain(open_failure_text(error, "Invalid directory"));
  return 0;
}

int list_folders(const Command& command, int out_fd) {
  int start = xopenat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY);
  if (start < 0) return complain(open_failure_text(errno, "Path not found"));
  OutputBuffer out(out_fd);
  ListingWriter writer(&out, start_path(start));
  WalkOptions options;
  options.subfolders = command.subfolders;
  options.threads = walk_threads(std::getenv("QUOPLEM_WALK_THREADS"));
  options.hooks = hooks_from_environment();  // the test build's alone
  ProgressLine progress(out_fd != STDOUT_FILENO && progress_wanted(), &writer.counts());
  int error = walk(start, options, &writer);
  progress.stop();
  if (error != 0) {
    xclose(start);
    return complain(walk_failure_text(error));
  }
  struct statvfs fs;
  std::uint64_t free_bytes = 0;
  if (fstatvfs(start, &fs) == 0) {
    free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  }
  xclose(start);
  if (!writer.finish(command.subfolders, free_bytes)) {
    return complain(write_failure_text(out.error()));
  }
  return 0;
}

}  // namespace

int run_command_line(std::string_view text) {
  Command command;
  std::string complaint;
  if (!parse_command(text, &command, &complaint)) return complain(complaint);
  if (command.kind == Command::Kind::kNone) return 0;

  int out_fd = STDOUT_FILENO;
  OutputFile output;
  if (!command.output.empty()) {
    if (!output.open(command.output, command.append, &complaint)) return complain(complaint);
    out_fd = output.fd();
  }
  int status = command.kind == Command::Kind::kCd ? change_folder(command, out_fd)
                                                  : list_folders(command, out_fd);
  if (command.output.empty()) return status;
  if (status != 0) {
    output.discard();
  } else if (!output.finish(&complaint)) {
    status = complain(complaint);
  }
  return status;
}

}  // namespace quoplem::interpreter
