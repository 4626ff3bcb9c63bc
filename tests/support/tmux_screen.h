// A real terminal for tests: a tmux server of its own, one pane of a fixed size, read
// back as cells with their colours, and the pane's state: cursor, modes, settings.
#pragma once

#include <termios.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/processes.h"
#include "support/wait.h"

namespace quoplem::test_support {

// One screen read with `capture-pane -p -e`: text and SGR state of each cell.
class ScreenCapture {
 public:
  // SGR codes as tmux sends them; an extended colour (38;5;n or 48;5;n) is 1000 + n,
  // a direct one 2000, so that its numbers are never taken for basic colours.
  struct Cell {
    std::string glyph;  // one UTF-8 character
    int fg = 39;        // 30-37, 90-97, or 39 for the default
    int bg = 49;        // 40-47, 100-107, or 49 for the default
    bool blink = false;
  };

  // `raw` is the capture output; one SGR state runs across all its lines, as tmux
  // only emits changes.
  static ScreenCapture parse(std::string_view raw, int height);

  int height() const { return static_cast<int>(rows_.size()); }
  // Row text, 1-based, trailing blanks dropped (tmux leaves cleared cells out anyway).
  std::string text(int row) const;
  std::vector<std::string> texts() const;
  // 1-based; a cell tmux left out (cleared, at a row's end) has no glyph, fg and bg 0.
  const Cell& cell(int row, int column) const;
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

  // Starts the session running `command`: one text is run by the server's shell, more
  // are a program and its arguments. With a `bell_mark`, every bell the pane rings
  // touches that file (the hook is in place before the command can ring).
  bool start(const std::vector<std::string>& command, const std::string& bell_mark = {});
  ScreenCapture capture() const;
  PaneState state() const;
  // The settings of the pane's terminal; all zero when they cannot be read.
  termios settings() const;
  // Key names as tmux knows them (x, C-c, Up, F1, ...), each in one send-keys call.
  void send_keys(const std::vector<std::string>& keys) const;
  // Several keys in one send-keys call, so that they reach the terminal at once.
  void send_keys_together(const std::vector<std::string>& keys) const;
  // Literal text, typed in one send-keys call.
  void send_text(const std::string& text) const;
  // Bytes typed as they are, in one send-keys call.
  void send_bytes(std::string_view bytes) const;
  // Bytes written to the pane's terminal as a program there writes them: shown, not typed.
  void write_to_terminal(std::string_view bytes) const;
  // The pane's terminal stops taking output, so that a write to it waits, or takes it
  // again (as Ctrl-S and Ctrl-Q do where the terminal has them).
  bool hold_output(bool held) const;
  // Bytes typed at the pane that no one has read yet (looked at, not read; without
  // line editing, all of them, else only whole lines); -1 when that cannot be seen.
  int input_waiting() const;
  bool wait_for_text(const std::string& needle,
                     std::chrono::steady_clock::duration deadline = kDeadline) const;
  // The window resized, as a user drags a terminal's edge: the program in the pane is
  // told (SIGWINCH), and captures and states are of the new size from now on.
  bool resize(int width, int height);
  // Any other tmux command, for this server.
  RunResult tmux(const std::vector<std::string>& args) const;

 private:
  std::string display(const std::string& format) const;

  int width_;
  int height_;
  std::string socket_;
  bool started_ = false;
};

}  // namespace quoplem::test_support
