// A real terminal for end-to-end tests: a tmux server of its own, one pane of a fixed
// size, read back as cells with their foreground colours.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quoplem::e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough for a sanitizer build on a busy machine; only reached when something hangs.
inline constexpr Clock::duration kDeadline = 20s;

struct CommandResult {
  int status = -1;  // exit status, or 128 + signal
  std::string output;
};

// Runs argv[0] (looked up in PATH) with standard input from /dev/null and both output
// streams captured, without TMUX in its environment, so that tests also work when they
// are started from inside tmux.
CommandResult run_command(const std::vector<std::string>& argv);

bool command_available(const std::string& name);

// Polls until `done` holds or the deadline passes; returns the last result.
bool wait_until(const std::function<bool()>& done, Clock::duration deadline = kDeadline);

// One screen read with `capture-pane -p -e`: text and SGR foreground of each cell.
class ScreenCapture {
 public:
  struct Cell {
    std::string glyph;  // one UTF-8 character
    int fg = 39;        // SGR foreground code: 30-37, 90-97, or 39 for the default
  };

  // `raw` is the capture output; one SGR state runs across all its lines, as tmux
  // only emits changes.
  static ScreenCapture parse(std::string_view raw, int height);

  int height() const { return static_cast<int>(rows_.size()); }
  // Row text, 1-based, trailing blanks dropped (tmux leaves cleared cells out anyway).
  std::string text(int row) const;
  std::vector<std::string> texts() const;
  // The foregrounds of the non-blank cells of a row.
  std::set<int> foregrounds(int row) const;
  // Every row with its colours, for failure messages.
  std::string dump() const;

 private:
  std::vector<std::vector<Cell>> rows_;
};

// Pane state from `display -p`; 1-based like the rest of the tests.
struct PaneState {
  int cursor_row = 0;
  int cursor_column = 0;
  bool cursor_visible = false;  // DECTCEM
  bool autowrap = false;        // DECAWM
  int region_top = 0;           // scroll region, rows
  int region_bottom = 0;
};

// A tmux server on its own socket with one session; killed (and waited for) on
// destruction.
class TmuxScreen {
 public:
  // The socket lives in a folder of the test, so that it goes with the folder (tmux
  // leaves it behind when the server is killed).
  TmuxScreen(int width, int height, std::string socket_path);
  ~TmuxScreen();
  TmuxScreen(const TmuxScreen&) = delete;
  TmuxScreen& operator=(const TmuxScreen&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // Starts the session running `command` through the server's shell.
  bool start(const std::string& command);
  ScreenCapture capture() const;
  PaneState state() const;
  // Key names as tmux knows them (x, C-c, Up, F1, ...), each in one send-keys call.
  void send_keys(const std::vector<std::string>& keys) const;
  // Several keys in one send-keys call, so that they reach the terminal at once.
  void send_keys_together(const std::vector<std::string>& keys) const;
  // Literal text, typed in one send-keys call.
  void send_text(const std::string& text) const;
  // Bytes typed at the pane that no one has read yet (looked at, not read; without
  // line editing, all of them, else only whole lines); -1 when that cannot be seen.
  int input_waiting() const;
  bool wait_for_text(const std::string& needle, Clock::duration deadline = kDeadline) const;

 private:
  std::vector<std::string> tmux(std::vector<std::string> args) const;

  int width_;
  int height_;
  std::string socket_;
  bool started_ = false;
};

}  // namespace quoplem::e2e
