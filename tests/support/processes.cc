/*
 * Starts programs, turns the way they ended into one number, and reads /proc to tell what a
 * running one is doing. run_cmd() goes through run_cmd_with() to run_program(), which captures the
 * output in files of a TempDir. run_command() uses a pipe instead and must not use a TempDir,
 * whose destructor calls it and would recurse without end. start_program() only starts its child;
 * the caller collects it with wait_for().
 */
#include "support/processes.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/syscalls.h"
#include "support/files.h"

extern char** environ;

namespace quoplem::test_support {
namespace {

// The pointers lead into the strings of `texts`, which must outlive them unchanged. The null at
// the end is how exec finds the end of the list.
std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& t : texts) pointers.push_back(const_cast<char*>(t.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int wait_for_end(pid_t pid) {
  int status = wait_for(pid);
  if (status < 0) return -1;
  // An exit with 3 gives 3, and an end by SIGKILL (9) gives 137, which an exit with 137 would give
  // too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

RunResult run_command(const std::vector<std::string>& argv) {
  RunResult result;
  int pipe_fds[2];
  // Close-on-exec keeps the original ends out of the child; the copies that dup2 makes at 1 and 2
  // stay open there.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

  std::vector<char*> args = pointers_to(argv);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The '=' is part of the comparison, so other names that begin with TMUX, such as TMUX_TMPDIR,
    // are passed on.
    if (std::strncmp(*e, "TMUX=", 5) != 0 && std::strncmp(*e, "TMUX_PANE=", 10) != 0) {
      env.push_back(*e);
    }
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the writing end, the read below would never come to an end.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  // Read first, then wait: a child that fills the pipe stops until someone reads, and would never
  // end if it were waited for first.
  read_to_end(pipe_fds[0], &result.out);
  close(pipe_fds[0]);
  result.status = wait_for_end(pid);
  return result;
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>& environment) {
  // Files rather than pipes: a program that fills one stream never waits on the other.
  TempDir capture;
  const std::string out = capture / "out";
  const std::string err = capture / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added and before the program is started, so a relative argv[0]
  // counts from `cwd`.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args = pointers_to(argv);
  std::vector<char*> envp = pointers_to(environment);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error number rather than setting errno.
    throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(rc));
  }
  RunResult result;
  result.status = wait_for_end(pid);
  // Both files must be read before `capture` goes out of scope and removes them.
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

RunResult run_cmd(const std::string& command, const std::string& cwd,
                  const std::vector<std::string>& environment) {
  return run_cmd_with({"/C", command}, cwd, environment);
}

RunResult run_cmd_with(const std::vector<std::string>& arguments, const std::string& cwd,
                       const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {QUOPLEM_CMD_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv, cwd, environment);
}

pid_t start_program(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::string& err, const std::vector<std::string>& environment,
                    const std::function<void()>& in_child) {
  std::vector<char*> args = pointers_to(argv);
  std::vector<char*> envp = pointers_to(environment);
  // Close-on-exec suits a binary; a script run by fexecve() would lose the descriptor its
  // interpreter has to read. A failed open shows later, as the child's exit with 127.
  const int program = open(argv[0].c_str(), O_RDONLY | O_CLOEXEC);
  pid_t pid = fork();
  // The parent leaves here, and so does a failed fork, with -1.
  if (pid != 0) {
    if (program >= 0) close(program);
    return pid;
  }
  int in = open("/dev/null", O_RDONLY);
  int out = open("/dev/null", O_WRONLY);
  int complaints = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // `err` is opened before chdir(), so a relative name counts from the caller's folder. All of
  // this comes before `in_child`, which may give up the rights it needs.
  if (in < 0 || out < 0 || complaints < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
      dup2(complaints, 2) < 0 || chdir(cwd.c_str()) != 0) {
    // _exit() skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice. 126 means the setup failed, 127 that the program did not
    // start.
    _exit(126);
  }
  in_child();
  fexecve(program, args.data(), envp.data());
  _exit(127);
}

int wait_for(pid_t pid) {
  int status = 0;
  // waitpid takes 0 and negative numbers for groups of children, so the -1 of a failed start must
  // not reach it.
  if (pid <= 0 || xwaitpid(pid, &status, 0) != pid) return -1;
  return status;
}

bool become_nobody() {
  // The user goes last: without the superuser's rights the groups could no longer be changed.
  // Setting the saved ids too leaves no way back.
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

namespace {

// The fields of /proc/PID/stat after the command's name: state, ppid, pgrp, session,
// tty_nr, tpgid...; empty when the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = read_file_so_far("/proc/" + std::to_string(pid) + "/stat");
  // The name stands in parentheses and may hold blanks and ')' itself: "12 (a) b) S 1" must give S
  // as the first field, so the last ')' counts.
  const std::size_t end = stat.rfind(')');
  std::vector<std::string> fields;
  if (end == std::string::npos) return fields;
  std::istringstream rest(stat.substr(end + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

bool is_stopped(pid_t pid) {
  const std::vector<std::string> fields = stat_fields(pid);
  return !fields.empty() && (fields[0] == "T" || fields[0] == "t");
}

bool terminal_elsewhere(pid_t pid) {
  const std::vector<std::string> fields = stat_fields(pid);
  // A foreground group of -1 means there is no terminal, which does not count as elsewhere.
  return fields.size() > 5 && fields[5] != "-1" && fields[5] != fields[2];
}

bool waits_in_write(pid_t pid, int fd) {
  // "number arg1 ..." in decimal and hex; "running" while it is not in a call.
  std::istringstream call(read_file_so_far("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  std::string first;
  // "running" is no number and fails here, as does the empty text of a process that is gone.
  if (!(call >> number >> first)) return false;
  // The descriptor is written like 0x1, a form base 16 accepts. It is converted only once the call
  // is known to be a write.
  return number == SYS_write && std::stol(first, nullptr, 16) == fd;
}

bool command_available(const std::string& name) {
  // `command` is built into the shell, so sh has to be asked.
  return run_command({"sh", "-c", "command -v " + shell_quote(name)}).status == 0;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

}  // namespace quoplem::test_support
