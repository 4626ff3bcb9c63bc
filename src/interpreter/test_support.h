// Helpers for the interpreter's tests: temporary folders, files with chosen sizes and
// times, and runs of the built quoplem-cmd.
#pragma once

#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace quoplem::interpreter::testing {

/// A fresh folder under /tmp, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Seconds since the epoch of a UTC date and time.
std::time_t utc(int year, int month, int day, int hour, int minute);

/// Creates (or replaces) a file of `size` bytes; sizes past 1 MiB are left sparse.
void make_file(const std::string& path, long long size, std::time_t mtime);
void make_folder(const std::string& path);
/// Sets the modification time of `path` itself (links are not followed).
void set_time(const std::string& path, std::time_t mtime);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

/// The text split at each CR LF; a final part without one is kept as the last element.
std::vector<std::string> split_cr_lf(const std::string& text);

/// Whether the tests run under CI (CI set and not empty), where a missing tool or right
/// is a broken machine and fails a test instead of skipping it.
bool under_ci();

// The names in `folder`, "." and ".." aside.
std::set<std::string> names_in(const std::string& folder);

struct RunResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

/// Runs the built quoplem-cmd with "/C" and `command` in folder `cwd`, with standard
/// input from /dev/null and an environment of only `environment` (e.g. "TZ=UTC").
RunResult run_cmd(const std::string& command, const std::string& cwd,
                  const std::vector<std::string>& environment);
/// The same with any arguments after the program's path.
RunResult run_cmd_with(const std::vector<std::string>& arguments, const std::string& cwd,
                       const std::vector<std::string>& environment);

}  // namespace quoplem::interpreter::testing
