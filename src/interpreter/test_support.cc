/*
 * Builds throwaway folders and files for tests and runs programs in child processes whose output
 * is captured in files. Both the runs of the command and the removal of a temporary folder go
 * through one spawn helper, which waits for the child and gives its exit status. Failed system
 * calls mostly become exceptions carrying the errno text, so a broken setup stops a test early.
 */
#include "interpreter/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quoplem::interpreter::testing {
namespace {

// Takes its reason from errno, so errno must still be that of the failed call.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Blocks until the child ends. `argv` needs at least the program, given by its path as PATH is not
// searched; `env` is the child's whole environment, and an empty `cwd` keeps the caller's folder.
int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& cwd, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order added, so relative `out` and `err` would be resolved inside
  // `cwd`.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow the strings of `argv`, which outlive the spawn call; the null added below
  // ends the list.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error number instead of setting errno, where fail() looks for it.
    errno = rc;
    fail("posix_spawn " + argv[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TempDir::TempDir() {
  // A writable array, as mkdtemp puts the final name in place of the X's.
  char name[] = "/tmp/quoplem-interp-XXXXXX";
  if (mkdtemp(name) == nullptr) fail("mkdtemp");
  path_ = name;
}

TempDir::~TempDir() {
  // rm copes with trees far deeper than PATH_MAX; the folder name is ours, from mkdtemp.
  try {
    spawn({"/bin/rm", "-rf", "--one-file-system", path_}, {}, "", "/dev/null", "/dev/null");
  } catch (const std::runtime_error&) {
    // A leftover folder in /tmp is no reason to end the test run.
  }
}

// timegm reads the fields as UTC whatever TZ says. Years count from 1900 and months from 0: March
// 2024 becomes 124 and 2.
std::time_t utc(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

void make_file(const std::string& path, long long size, std::time_t mtime) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open " + path);
  // Exactly 1048576 bytes are still written out as 'x'; one more and the file is only extended,
  // and reads as zeros.
  if (size <= (1 << 20)) {
    std::string bytes(static_cast<std::size_t>(size), 'x');
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("write");
  } else if (ftruncate(fd, size) != 0) {
    fail("ftruncate " + path);
  }
  close(fd);
  // Comes last, since writing or extending the file would set a new modification time.
  set_time(path, mtime);
}

void make_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) fail("mkdir " + path);
}

void set_time(const std::string& path, std::time_t mtime) {
  // Access time first, then modification time, both on the whole second.
  timespec times[2] = {{mtime, 0}, {mtime, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail("utimensat " + path);
}

std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open " + path);
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

void write_file(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open " + path);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("write");
  close(fd);
}

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// A folder that cannot be opened gives an empty set, just like an empty one.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

// A lone CR or LF stays within its line. "a\r\n\r\nb" gives "a", "" and "b"; empty text gives no
// lines.
std::vector<std::string> split_cr_lf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // After a closing CR LF `start` equals the size, so no empty last line is added.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

RunResult run_cmd(const std::string& command, const std::string& cwd,
                  const std::vector<std::string>& environment) {
  return run_cmd_with({"/C", command}, cwd, environment);
}

RunResult run_cmd_with(const std::vector<std::string>& arguments, const std::string& cwd,
                       const std::vector<std::string>& environment) {
  // Apart from `cwd`, so the capture files do not show up in a listing of it; it must live until
  // both are read.
  TempDir capture;
  RunResult result;
  std::vector<std::string> argv = {QUOPLEM_CMD_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  result.status = spawn(argv, environment, cwd, capture / "out", capture / "err");
  result.out = read_file(capture / "out");
  result.err = read_file(capture / "err");
  return result;
}

}  // namespace quoplem::interpreter::testing
