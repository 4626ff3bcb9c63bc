// Programs run by the tests, waited for, with what they wrote; and the built
// interpreter run as the program runs it. Standard input is /dev/null for them all.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quoplem::test_support {

struct RunResult {
  int status = -1;  // exit status, or 128 + the signal that ended it; -1: never started
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with this process's environment, TMUX aside, so
// that tests also work when they are started from inside tmux. Standard output and
// error both go to `out`, in the order written.
RunResult run_command(const std::vector<std::string>& argv);

// Runs the program at argv[0] in folder `cwd` (this one when empty) with an
// environment of only `environment` (e.g. "TZ=UTC"); each output stream to its own.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>& environment);

// The built quoplem-cmd with "/C" and `command`, as run_program runs it.
RunResult run_cmd(const std::string& command, const std::string& cwd,
                  const std::vector<std::string>& environment);
// The same with any arguments after the program's path.
RunResult run_cmd_with(const std::vector<std::string>& arguments, const std::string& cwd,
                       const std::vector<std::string>& environment);

// Starts the program at argv[0] in folder `cwd` with an environment of only
// `environment`: standard input and output /dev/null, standard error into the file
// `err`. `in_child` runs in the child just before the program starts. The program is
// opened before the fork, so that `in_child` may change to a user its folder is closed
// to (as /root is). The child's pid, or -1.
pid_t start_program(
    const std::vector<std::string>& argv, const std::string& cwd, const std::string& err,
    const std::vector<std::string>& environment, const std::function<void()>& in_child = [] {});

// The status of child `pid` as waitpid gives it, once it has ended; -1 when there is
// no such child.
int wait_for(pid_t pid);

// The user and group nobody, for runs the superuser's rights would spoil.
inline constexpr uid_t kNobody = 65534;
// Becomes kNobody for good, in user and group, without supplementary groups: for the
// superuser, in a child. False when the system refuses.
bool become_nobody();

// From /proc/PID/stat: whether `pid` stands stopped (by a signal, or for its tracer),
// and whether its terminal has another process group than its own in the foreground.
bool is_stopped(pid_t pid);
bool terminal_elsewhere(pid_t pid);

// Whether `name` is a command sh finds.
bool command_available(const std::string& name);

// Whether `pid` waits inside a write(2) to its descriptor `fd` (as /proc tells of its
// system call).
bool waits_in_write(pid_t pid, int fd);

// Single-quoted for sh.
std::string shell_quote(const std::string& text);

}  // namespace quoplem::test_support
