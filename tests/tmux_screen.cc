/*
 * Drives a tmux server by running the tmux command line once per request and reading back its
 * text. Each request goes through run_command, which spawns the program and collects its output
 * and status; the screen calls differ only in the arguments they pass and in how they decode the
 * answer. A capture is split into rows of cells by a small escape-sequence parser that carries the
 * current foreground along. Nothing is cached between calls, so waiting means asking tmux again
 * until the answer fits. The session must be started before the pane can be read or typed at.
 */
#include "tmux_screen.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace quoplem::e2e {
namespace {

// Empty lines inside the text are kept, while a final newline adds none: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Applies the parameters of one SGR sequence to the foreground.
void apply_sgr(std::string_view params, int* fg) {
  // A parameter without digits counts as 0, so the short reset "ESC[m" yields {0} and "1;31"
  // yields {1, 31}.
  std::vector<int> values;
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';' || c == ':') {
      values.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  values.push_back(any ? value : 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    int v = values[i];
    if (v == 0 || v == 39) {
      *fg = 39;
    } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
      *fg = v;
    } else if (v == 38 || v == 48) {
      // Extended colours: 38;5;n or 38;2;r;g;b. Never expected here; kept apart
      // so that their numbers are not taken for basic colours.
      bool indexed = i + 1 < values.size() && values[i + 1] == 5;
      // Offsets keep extended colours apart from the basic codes: 38;5;31 becomes 1031, not 31,
      // and all direct RGB colours share 2000. A background (48) leaves the foreground alone, but
      // its numbers must still be skipped.
      if (v == 38) *fg = indexed && i + 2 < values.size() ? 1000 + values[i + 2] : 2000;
      i += indexed ? 2 : 4;
    }
  }
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv) {
  CommandResult result;
  int pipe_fds[2];
  // Close-on-exec keeps the child from inheriting the two original descriptors. The copies that
  // dup2 makes on 1 and 2 lose the flag and stay open in the program.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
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
  // The parent has to give up its own write end, or the read loop below would never see end of
  // file.
  close(pipe_fds[1]);
  // No child exists here, so there is nothing to wait for; the status stays -1.
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buffer[4096];
  // Drained before waitpid: a child that filled the pipe would block on its write and never exit.
  // An interrupted read is retried.
  for (;;) {
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool command_available(const std::string& name) {
  return run_command({"sh", "-c", "command -v " + name}).status == 0;
}

bool wait_until(const std::function<bool()>& done, Clock::duration deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// One pass over the bytes: a newline ends a row, a CSI sequence changes at most the pen, and
// anything else becomes a cell in the current pen. The pen is not reset at a newline. Missing rows
// are added up to `height`, so a row number within the screen is valid even if tmux printed fewer
// lines.
ScreenCapture ScreenCapture::parse(std::string_view raw, int height) {
  ScreenCapture capture;
  int fg = 39;
  std::vector<Cell> row;
  std::size_t i = 0;
  while (i < raw.size()) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\n') {
      capture.rows_.push_back(std::move(row));
      row.clear();
      ++i;
    } else if (c == 0x1b && i + 1 < raw.size() && raw[i + 1] == '[') {
      // A CSI sequence ends at its first byte from 0x40 to 0x7e. Only those ending in 'm' matter
      // here; the others are stepped over. Without a final byte j reaches the end of the input,
      // and so does the loop.
      std::size_t j = i + 2;
      while (j < raw.size() && (static_cast<unsigned char>(raw[j]) < 0x40 ||
                                static_cast<unsigned char>(raw[j]) > 0x7e)) {
        ++j;
      }
      if (j < raw.size() && raw[j] == 'm') apply_sgr(raw.substr(i + 2, j - i - 2), &fg);
      i = j + 1;
    } else {
      // The lead byte tells the length of the UTF-8 character: 0xC3 starts two bytes, 0xE2 three.
      // A stray continuation byte counts as one, so the loop always advances.
      std::size_t length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      row.push_back(Cell{std::string(raw.substr(i, length)), fg});
      i += length;
    }
  }
  if (!row.empty()) capture.rows_.push_back(std::move(row));
  while (capture.height() < height) capture.rows_.emplace_back();
  return capture;
}

std::string ScreenCapture::text(int row) const {
  if (row < 1 || row > height()) return {};
  std::string text;
  for (const Cell& cell : rows_[static_cast<std::size_t>(row - 1)]) text += cell.glyph;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> ScreenCapture::texts() const {
  std::vector<std::string> texts;
  for (int row = 1; row <= height(); ++row) texts.push_back(text(row));
  return texts;
}

std::set<int> ScreenCapture::foregrounds(int row) const {
  std::set<int> colours;
  if (row < 1 || row > height()) return colours;
  for (const Cell& cell : rows_[static_cast<std::size_t>(row - 1)]) {
    // A blank shows no foreground, so its pen would only add colours nobody can see.
    if (cell.glyph != " ") colours.insert(cell.fg);
  }
  return colours;
}

std::string ScreenCapture::dump() const {
  std::ostringstream out;
  for (int row = 1; row <= height(); ++row) {
    out << (row < 10 ? " " : "") << row << " [";
    const char* separator = "";
    for (int fg : foregrounds(row)) {
      out << separator << fg;
      separator = ",";
    }
    out << "] |" << text(row) << "|\n";
  }
  return out.str();
}

TmuxScreen::TmuxScreen(int width, int height, std::string socket_path)
    : width_(width), height_(height), socket_(std::move(socket_path)) {}

// Only a screen on which start() was called has a server to end.
TmuxScreen::~TmuxScreen() {
  if (!started_) return;
  tmux({"kill-server"});
  // A socket name is only free again once the server has really gone.
  wait_until([&] { return run_command({"tmux", "-S", socket_, "has-session"}).status != 0; }, 5s);
}

// The empty configuration file keeps the user's own tmux settings out of the tests. The exit
// status is dropped here.
std::vector<std::string> TmuxScreen::tmux(std::vector<std::string> args) const {
  std::vector<std::string> argv{"tmux", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return split_lines(run_command(argv).output);
}

bool TmuxScreen::start(const std::string& command) {
  // Set before the command runs, so that the destructor cleans up even after a failed start.
  started_ = true;
  std::vector<std::string> args{
      "new-session", "-d", "-x",   std::to_string(width_), "-y", std::to_string(height_),
      "-s",          "s",  command};
  // Built by hand rather than through tmux(), because the caller needs the exit status.
  std::vector<std::string> argv{"tmux", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv).status == 0;
}

ScreenCapture TmuxScreen::capture() const {
  std::vector<std::string> argv{"tmux", "-S", socket_, "capture-pane", "-p", "-e", "-t", "s"};
  return ScreenCapture::parse(run_command(argv).output, height_);
}

PaneState TmuxScreen::state() const {
  PaneState state;
  const std::string format =
      "#{cursor_y} #{cursor_x} #{cursor_flag} #{wrap_flag} #{scroll_region_upper} "
      "#{scroll_region_lower}";
  std::vector<std::string> lines = tmux({"display", "-p", "-t", "s", format});
  if (lines.empty()) return state;
  std::istringstream in(lines.front());
  int y = -1, x = -1, visible = 0, wrap = 0, top = -1, bottom = -1;
  in >> y >> x >> visible >> wrap >> top >> bottom;
  // tmux counts rows and columns from 0: cursor_y 23 is row 24.
  state.cursor_row = y + 1;
  state.cursor_column = x + 1;
  state.cursor_visible = visible == 1;
  state.autowrap = wrap == 1;
  state.region_top = top + 1;
  state.region_bottom = bottom + 1;
  return state;
}

void TmuxScreen::send_keys(const std::vector<std::string>& keys) const {
  // One tmux process per key, so the keys arrive one after another with a gap between them.
  for (const std::string& key : keys) tmux({"send-keys", "-t", "s", key});
}

void TmuxScreen::send_keys_together(const std::vector<std::string>& keys) const {
  std::vector<std::string> args{"send-keys", "-t", "s"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void TmuxScreen::send_text(const std::string& text) const {
  // With -l tmux types the text as it is; otherwise a word such as "Up" would be taken as a key
  // name.
  tmux({"send-keys", "-t", "s", "-l", text});
}

int TmuxScreen::input_waiting() const {
  std::vector<std::string> lines = tmux({"display", "-p", "-t", "s", "#{pane_tty}"});
  if (lines.empty()) return -1;
  // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal.
  int fd = open(lines.front().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int waiting = -1;
  if (ioctl(fd, FIONREAD, &waiting) != 0) waiting = -1;
  close(fd);
  return waiting;
}

// Takes a fresh capture at each poll and searches row by row, so text that wraps onto the next row
// is not found.
bool TmuxScreen::wait_for_text(const std::string& needle, Clock::duration deadline) const {
  return wait_until(
      [&] {
        for (const std::string& row : capture().texts()) {
          if (row.find(needle) != std::string::npos) return true;
        }
        return false;
      },
      deadline);
}

}  // namespace quoplem::e2e
