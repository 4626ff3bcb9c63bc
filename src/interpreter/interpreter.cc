#include "interpreter/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "interpreter/command.h"
#include "interpreter/listing.h"
#include "interpreter/output_file.h"
#include "interpreter/sys.h"
#include "interpreter/walker.h"
#include "platform/cp437.h"
#include "platform/drive.h"

namespace quoplem::interpreter {
namespace {

int Complain(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  xwrite_all(STDERR_FILENO, line.data(), line.size());
  return 1;
}

// The drive root without trailing slashes, "/" staying "/".
std::string DriveRoot() {
  std::string root = drive_root();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string CurrentFolder() {
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return ".";
  std::string path(cwd);
  std::free(cwd);
  return path;
}

// The drive root as given when the walk starts there; else the host's own path.
std::string StartPath(int start_fd) {
  std::string root = DriveRoot();
  struct stat at_root;
  struct stat here;
  if (!root.empty() && stat(root.c_str(), &at_root) == 0 && fstat(start_fd, &here) == 0 &&
      at_root.st_dev == here.st_dev && at_root.st_ino == here.st_ino) {
    return root;
  }
  return CurrentFolder();
}

int ChangeFolder(const Command& command, int out_fd) {
  if (command.folder.empty()) {
    std::string line = cp437::from_utf8(CurrentFolder(), '_') + "\r\n";
    if (!xwrite_all(out_fd, line.data(), line.size())) return Complain("Write fault");
    return 0;
  }
  std::string target;
  std::string_view folder = command.folder;
  if (folder.front() == '\\') {
    target = DriveRoot();
    if (target.empty()) return Complain("Invalid directory");
    folder.remove_prefix(1);
    if (!folder.empty() && target.back() != '/') target += '/';
  }
  for (char c : folder) target += c == '\\' ? '/' : c;
  if (chdir(target.c_str()) != 0) return Complain("Invalid directory");
  return 0;
}

int ListFolders(const Command& command, int out_fd) {
  int start = xopenat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY);
  if (start < 0) return Complain("Path not found");
  OutputBuffer out(out_fd);
  ListingWriter writer(&out, StartPath(start));
  WalkOptions options;
  options.subfolders = command.subfolders;
  int error = Walk(start, options, &writer);
  if (error != 0) {
    xclose(start);
    return Complain("Access denied");
  }
  struct statvfs fs;
  std::uint64_t free_bytes = 0;
  if (fstatvfs(start, &fs) == 0) {
    free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  }
  xclose(start);
  if (!writer.Finish(command.subfolders, free_bytes)) {
    return Complain(out.error() == ENOSPC ? "Insufficient disk space" : "Write fault");
  }
  return 0;
}

}  // namespace

int RunCommandLine(std::string_view text) {
  Command command;
  std::string complaint;
  if (!ParseCommand(text, &command, &complaint)) return Complain(complaint);
  if (command.kind == Command::Kind::kNone) return 0;

  int out_fd = STDOUT_FILENO;
  if (!command.output.empty()) {
    out_fd = OpenOutputFile(command.output, command.append, &complaint);
    if (out_fd < 0) return Complain(complaint);
  }
  int status = command.kind == Command::Kind::kCd ? ChangeFolder(command, out_fd)
                                                  : ListFolders(command, out_fd);
  if (out_fd != STDOUT_FILENO && close(out_fd) != 0 && status == 0) {
    status = Complain("Write fault");
  }
  return status;
}

}  // namespace quoplem::interpreter
