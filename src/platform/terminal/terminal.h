// The controlling terminal as the PC text screen and keyboard.
#pragma once

#include <optional>
#include <string>

#include "platform/held_output.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/terminal/key_reader.h"
#include "platform/terminal/kind.h"
#include "platform/terminal/sequence_encoder.h"
#include "platform/terminal/state.h"

namespace quoplem {

// The controlling terminal, /dev/tty, driven with ECMA-48/xterm sequences: a scroll
// region for rows 1 to height - 1, autowrap off, the cursor hidden while the program
// runs, cells in the 16 PC colours and the glyphs of code page 437. It shows the
// console's model and keeps nothing of the screen's own: what it sends is made from
// the model's changes and held until flush().
//
// Without a controlling terminal (no /dev/tty) the terminal is absent: the screen is
// 80 by 25, take_over() and take_back() give 1,1, nothing is shown, poll() gives ""
// and wait_key() returns at once.
//
// The size is read at the start (0 from the terminal: COLUMNS and LINES, else 80 by 25)
// and again after a resize, when the model takes it too (ScreenModel::resize): from then
// on the window, its last row and the region are those of the new size. At most 1,000
// by 1,000 whatever the terminal says. With fewer than 3 rows no scroll region is set,
// as a region needs two rows: the window scrolls through temporary regions instead.
//
// From take_over() to give_back() the terminal restores itself on every way out, with
// the cursor at the model's output position (terminal/restore.h, a hook in
// platform/signals.h). A stop gives it back first; once continued in the foreground it
// is taken again and every cell repainted from the model at the next write, poll or
// wait (a child's text is not known to the model and is painted over; cells never
// written become blanks), and so after a resize, from a cleared screen. Only one Terminal may be
// taken over at a time. The cursor's shape is never sent; hiding and showing keep it.
//
// Keys are read one keystroke at a time: whatever no poll took stays in the terminal's
// input queue, and the user's settings come back without flushing it, so the shell gets
// those keys after the run.
//
// The kind (platform/terminal/kind.h) decides the rest. Glyphs go out in the locale's
// code set; without colour, the default pen. A terminal that cannot address the cursor
// (TERM unset or "dumb", or no answer to the position query at take_over(), which then
// marks the kind so) is sent no sequence at all and asked nothing more: only its
// settings are taken and given back, and texts reach it as plain lines (plain_text()).
// With standard output a pipe or socket the terminal is its reader's: its settings are
// left alone, no key is read, nothing is asked and nothing is sent, so the reader shows
// the report as it gets it and leaves the user's settings behind.
class Terminal final : public Screen, public Keyboard {
 public:
  explicit Terminal(TerminalKind& kind);
  // Gives the terminal back at the output position if give_back() was not called.
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool present() const { return state_.fd >= 0; }

  int width() const override { return state_.width; }
  int height() const override { return state_.height; }
  // Each byte as its glyph in the locale's code set; CR, LF and tab stay.
  std::string plain_text(std::string_view bytes) const override;

  // Reads the cursor position with the terminal's answer (up to about 1 s), unless
  // keys wait already: the answer would come behind them, so nothing is asked and the
  // position is not known (the last row, column 1 is given; the cursor stays where it
  // is until the first clear). Without an answer: the last row, column 1. The position
  // may be column width + 1 (a terminal that reports a pending wrap so). The settings
  // and the hidden cursor go out with the next flush().
  Position take_over(ScreenModel& model) override;
  void cells_changed(int row, int column, int count) override;
  void cleared() override;
  void scrolled_up(int bottom) override;
  void bell() override;

  // Sends what is pending and the ordinary terminal at once (the child runs next), then
  // the user's settings without echo and line editing, so that keys typed meanwhile
  // wait unseen. The interrupt keys are the child's until take_back() (as system(3)
  // has them: one that reaches us too is only noted, lent_key()), and Ctrl-Z stops us
  // with it. At column width + 1 the cell at the row's
  // end is written again with autowrap on, so the terminal itself is in pending wrap and
  // the child's first character begins the next row. Nothing is written to the screen
  // until take_back().
  void hand_over() override;
  // What the child changed of the settings becomes the user's. The position as the
  // terminal reports it: row height when the child ended on the last row, column
  // width + 1 for a pending wrap (a terminal that reports column width right where the
  // wrap was handed over pending counts as still pending). Without an answer: the last
  // row, column 1. With keys waiting nothing is asked: the child is taken to have left
  // the cursor where it was handed over.
  Position take_back() override;
  int lent_key() const override { return state_.lent_key; }
  // As hand_over(), but the user's own settings, and the hook disarmed.
  void give_back() override;
  void flush() override;

  std::string poll() override;
  // Holds while the program's settings are in force and its own watch sees nothing
  // typed, and always with output shared, where poll() reads nothing.
  NothingTyped nothing_typed() const override {
    return kind_.output_shared ? NothingTyped::always() : keys_.nothing_typed();
  }
  void discard_typed() override;
  // Ends with any keystroke, also one that poll() would give as "".
  void wait_key() override;

 private:
  static void catch_up_with(void* terminal, bool continued, bool resized);
  // After a stop, once in the foreground again, or after a resize.
  void take_again(bool resized);
  // After a continue or a resize while a child has the terminal.
  void show_under_child();
  // The terminal's size as it is now, for the model too.
  void follow_size();
  void take_terminal(Position at);
  Position answer_to_position(std::optional<Position> answer) const;
  bool shows() const { return taken_ && state_.phase == terminal_detail::kOwn; }

  TerminalKind& kind_;
  terminal_detail::TerminalState state_;
  HeldOutput out_;
  terminal_detail::SequenceEncoder encoder_{state_, out_};  // after state_ and out_, which it uses
  terminal_detail::KeyReader keys_;
  signals::Hook hook_;
  signals::Hook lent_hook_;  // from hand_over() to take_back()
  bool taken_ = false;       // between take_over() and give_back()
};

}  // namespace quoplem
