// The real console: the controlling terminal as a PC text screen and keyboard.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/keyboard.h"
#include "platform/screen.h"

namespace quoplem {

namespace terminal_detail {
class InputWatcher;
}

// Whether `fd` is the controlling terminal of this process's own session (a terminal
// of some other session, such as another pty, is not).
bool fd_is_console(int fd);

// The controlling terminal, /dev/tty, driven with ECMA-48/xterm sequences: a scroll
// region for rows 1 to height - 1, autowrap off, the cursor hidden while the program
// runs, cells in the 16 PC colours and the glyphs of code page 437 in UTF-8.
//
// Without a controlling terminal (no /dev/tty) the terminal is absent: the screen is
// 80 by 25, take_over() and take_back() give 1,1, nothing is shown, poll() gives ""
// and wait_key() returns at once.
//
// The size is read once (0 from the terminal: COLUMNS and LINES, else 80 by 25) and
// kept, at most 1,000 by 1,000 whatever the terminal says; SIGWINCH is not watched.
// With fewer than 3 rows no scroll region is set, as a region needs two rows: the
// window scrolls through temporary regions instead.
//
// From take_over() to give_back() the terminal restores itself on every way out, with
// the cursor where output stood last: exit() (atexit), std::terminate, SIGTERM, SIGHUP,
// SIGINT and SIGQUIT (the process then ends by that signal; one that was ignored at
// take_over(), as under nohup, stays ignored), SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT. SIGTSTP gives the terminal back before the stop; SIGCONT in the foreground
// takes it again and repaints every cell from a mirror of what the program wrote (a
// child's text is not known to it and is painted over; cells never written become
// blanks). SIGPIPE is ignored. give_back() puts the earlier dispositions back. Only
// one Terminal may be taken over at a time.
//
// The cursor's shape is never sent; hiding and showing keep it.
//
// Glyphs go out in the locale's code set (see locale_glyphs()). NO_COLOR set and not
// empty: no colour is sent, the default pen instead. A terminal that cannot address
// the cursor (TERM unset or "dumb", or no answer to the position query at
// take_over()) is sent no sequence at all and asked nothing more: only its settings
// are taken and given back, and texts reach it as plain lines (plain_text()). While
// standard output is not this terminal, others (a pipe's reader) write on it, so
// hand_over() and give_back() leave its cursor where it stands.
class Terminal final : public Screen, public Keyboard {
 public:
  Terminal();
  // Gives the terminal back at the last output position if give_back() was not called.
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool present() const { return fd_ >= 0; }

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool addressable() const override { return addressable_; }
  // Each byte as its glyph in the locale's code set; CR, LF and tab stay.
  std::string plain_text(std::string_view bytes) const override;

  // Reads the cursor position with the terminal's answer (up to about 1 s); keys typed
  // before it are kept for poll(). Without an answer: the last row, column 1. The
  // position may be column width + 1 (a terminal that reports a pending wrap so). The
  // settings and the hidden cursor go out with the next flush().
  Position take_over() override;
  void write_cells(int row, int column, std::string_view bytes, Colour colour) override;
  void clear(Colour colour) override;
  void scroll_up(int bottom, Colour colour) override;
  void bell() override;

  // Sends what is pending and the ordinary terminal at once (the child runs next), then
  // the user's settings. SIGINT and SIGQUIT are ignored until take_back() (as system(3)
  // does: Ctrl-C is the child's), SIGTSTP has its default action. The one who starts
  // the child must give it SIG_DFL for them (ignored dispositions survive exec).
  // At column width + 1 the cell at the row's end is written again with autowrap on, so
  // the terminal itself is in pending wrap and the child's first character begins the
  // next row.
  void hand_over(Position at) override;
  // The child's settings become the user's. The position as the terminal reports it:
  // row height when the child ended on the last row, column width + 1 for a pending
  // wrap (a terminal that reports column width right where the wrap was handed over
  // pending counts as still pending). Without an answer: the last row, column 1.
  Position take_back() override;
  // As hand_over(), then the earlier signal dispositions and terminate handler back.
  void give_back(Position at) override;
  void flush() override;

  // Never waits, except up to about 50 ms for the rest of a sequence already begun.
  // While the program has the terminal a thread watches it, so that a poll with no key
  // waiting makes no system call; the thread never reads, and stops at hand_over().
  std::string poll() override;
  void discard_typed() override;
  // Ends with any keystroke, also one that poll() would give as "".
  void wait_key() override;

 private:
  std::optional<Position> query_position();
  bool read_available();
  bool wait_readable(int timeout_ms);
  std::optional<std::string> take_one(bool readable = false);
  void gather(bool readable);
  bool input_may_wait() const;
  void make_mirror();
  void take_terminal(const Position& at);
  void append_restore(Position at);
  Position answer_to_position(std::optional<Position> answer) const;

  int fd_ = -1;
  int width_ = 80;
  int height_ = 25;
  bool taken_ = false;  // between take_over() and give_back()
  bool gone_ = false;   // the terminal hung up: no key will come
  bool addressable_ = true;
  bool others_write_ = false;  // standard output is not this terminal
  std::string out_;            // what the next flush() sends
  std::string typed_;          // bytes read from the terminal, not yet taken as keys
  // The terminal as the end of out_ leaves it.
  Position cursor_;
  bool cursor_known_ = false;
  Colour pen_;
  bool pen_known_ = false;
  std::optional<Position> handed_pending_;  // hand_over() at column width + 1
  // Mirror of the cells for repainting after a stop; read by the signal handlers.
  // Made at the first take_over(), before anything of the terminal changes.
  std::unique_ptr<std::atomic<std::uint32_t>[]> cells_;
  std::unique_ptr<char[]> paint_;
  std::unique_ptr<terminal_detail::InputWatcher> watcher_;
};

}  // namespace quoplem
