// The real console: the controlling terminal as a PC text screen and keyboard.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/terminal/encoding.h"
#include "platform/terminal/key_reader.h"
#include "platform/terminal/state.h"

namespace quoplem {

// Whether `fd` is the controlling terminal of this process's own session (a terminal
// of some other session, such as another pty, is not).
bool fd_is_console(int fd);

// The controlling terminal, /dev/tty, driven with ECMA-48/xterm sequences: a scroll
// region for rows 1 to height - 1, autowrap off, the cursor hidden while the program
// runs, cells in the 16 PC colours and the glyphs of code page 437.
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
// the cursor where output stood last (see terminal/restore.h). SIGTSTP gives the
// terminal back before the stop; SIGCONT in the foreground takes it again and
// repaints every cell from a mirror of what the program wrote (a child's text is not
// known to it and is painted over; cells never written become blanks). Only one
// Terminal may be taken over at a time. The cursor's shape is never sent; hiding and
// showing keep it.
//
// Keys are read one keystroke at a time: whatever no poll took stays in the
// terminal's input queue, and the user's settings come back without flushing it, so
// the shell gets those keys after the run.
//
// Glyphs go out in the locale's code set. NO_COLOR set and not empty: no colour is
// sent, the default pen instead. A terminal that cannot address the cursor (TERM
// unset or "dumb", or no answer to the position query at take_over()) is sent no
// sequence at all and asked nothing more: only its settings are taken and given back,
// and texts reach it as plain lines (plain_text()).
//
// With standard output a pipe or socket the terminal is its reader's (a pager takes
// it for its own, and writes on it while the run goes on): the terminal's settings
// are left alone, no key is read, nothing is asked and nothing is sent, so the
// reader shows the report as it gets it and leaves the user's settings behind.
class Terminal final : public Screen, public Keyboard {
 public:
  Terminal();
  // Gives the terminal back at the last output position if give_back() was not called.
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool present() const { return state_.fd >= 0; }

  int width() const override { return state_.width; }
  int height() const override { return state_.height; }
  bool addressable() const override { return state_.addressable != 0; }
  // Each byte as its glyph in the locale's code set; CR, LF and tab stay.
  std::string plain_text(std::string_view bytes) const override;

  // Reads the cursor position with the terminal's answer (up to about 1 s), unless
  // keys wait already: the answer would come behind them, so nothing is asked and the
  // position is not known (the last row, column 1 is given; the cursor stays where it
  // is until the first clear). Without an answer: the last row, column 1. The position
  // may be column width + 1 (a terminal that reports a pending wrap so). The settings
  // and the hidden cursor go out with the next flush().
  Position take_over() override;
  void write_cells(int row, int column, std::string_view bytes, Colour colour) override;
  void clear(Colour colour) override;
  void scroll_up(int bottom, Colour colour) override;
  void bell() override;

  // Sends what is pending and the ordinary terminal at once (the child runs next), then
  // the user's settings without echo and line editing, so that keys typed meanwhile
  // wait unseen. SIGINT and SIGQUIT are ignored until take_back() (as system(3) does:
  // Ctrl-C is the child's), SIGTSTP has its default action. The one who starts the
  // child must give it SIG_DFL for them (ignored dispositions survive exec).
  // At column width + 1 the cell at the row's end is written again with autowrap on,
  // so the terminal itself is in pending wrap and the child's first character begins
  // the next row. Nothing is written to the screen until take_back().
  void hand_over(Position at) override;
  // What the child changed of the settings becomes the user's. The position as the
  // terminal reports it: row height when the child ended on the last row, column
  // width + 1 for a pending wrap (a terminal that reports column width right where the
  // wrap was handed over pending counts as still pending). Without an answer: the last
  // row, column 1. With keys waiting nothing is asked: the child is taken to have left
  // the cursor where it was handed over.
  Position take_back() override;
  // As hand_over(), but the user's own settings, then the earlier signal dispositions
  // and terminate handler back.
  void give_back(Position at) override;
  void flush() override;

  std::string poll() override;
  // Holds only while the program's settings are in force and its own watch sees
  // nothing typed (never with output shared or no terminal, where poll() reads nothing).
  NothingTyped nothing_typed() const override { return keys_.nothing_typed(); }
  void discard_typed() override;
  // Ends with any keystroke, also one that poll() would give as "".
  void wait_key() override;

 private:
  void make_mirror();
  void take_terminal(Position at);
  Position answer_to_position(std::optional<Position> answer) const;
  void note_output(int row, int column);

  terminal_detail::TerminalState state_;
  terminal_detail::Encoder encoder_{state_};  // after state_, which it reads
  terminal_detail::KeyReader keys_;
  bool taken_ = false;  // between take_over() and give_back()
  std::unique_ptr<std::atomic<std::uint32_t>[]> cells_;
  std::unique_ptr<char[]> paint_;
};

}  // namespace quoplem
