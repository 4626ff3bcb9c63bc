// The console: the one model of the screen (cells, output position, colours, text
// window) over a Screen that shows it, and printed text sent to standard output as
// bytes when that is not the console.
#pragma once

#include <string_view>

#include "base/failure.h"
#include "platform/screen.h"
#include "platform/screen_model.h"
#include "platform/system_interfaces.h"
#include "platform/terminal/kind.h"

namespace quoplem {

// Output is held (by the screen and the streams) and written out at a line's end, by
// flush() before the run waits for anything, and when the screen is handed over or
// given back: a report line is one write.
class Console {
 public:
  // The model takes the screen's size (at least 1 by 2).
  Console(Screen& screen, Streams& streams, const TerminalKind& kind);
  // Gives the screen back if give_back() was not called.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Start of a run: the screen's cursor position, 7 on 0, the cursor hidden,
  // output_column 1. The content is not changed. The kind decides where printed text
  // goes; on a console that cannot be addressed it goes to standard output in the
  // redirected form, each byte other than CR, LF and tab as the screen's plain glyph.
  void take_over();
  // End of a run: content and colours stay; the cursor is shown at the output position.
  void give_back();

  void clear_screen();
  // A colour outside 0 to 31 fails with "Illegal function call".
  void set_foreground(int colour, Site site);
  void print_text(std::string_view text);
  void print_line(std::string_view text);
  // Writes out what is held, to the screen and to standard output.
  void flush();

  // Around a command of the interpreter: the screen handed over with the cursor at the
  // output position, and taken back with the output position where the child left the
  // cursor (a line end first when that is the screen's last row).
  // Returns the interrupt key (SIGINT, SIGQUIT) typed meanwhile, 0 for none.
  void hand_over();
  int take_back();
  // After a child that may have drawn on the row of the output position without
  // taking it away (a count it was killed in the middle of): that row blank again,
  // and the output position at its start.
  void blank_row();

  // The fatal failure report: text written at the output position without the room
  // rule, and its line ends (13, 10), to the screen or to standard output.
  void report_text(std::string_view text);
  void report_line_end();

  const ScreenModel& model() const { return model_; }
  int screen_width() const { return model_.width(); }
  int screen_height() const { return model_.height(); }
  int last_window_row() const { return model_.height() - 1; }
  Position position() const { return model_.position(); }
  Colour colour() const { return model_.colour(); }
  int output_column() const { return output_column_; }
  // Printed text goes to standard output as bytes: redirected, or a console that
  // cannot be addressed.
  bool writes_lines() const { return kind_.writes_lines(); }

 private:
  void write_screen(std::string_view text);
  bool needs_room(std::size_t length, int column) const;
  void write_redirected(std::string_view text, bool with_line_end = false);
  void write_out(std::string_view bytes);
  void screen_byte(unsigned char byte);
  void screen_characters(std::string_view run);
  void line_end();
  void clear_cells();
  void move_to(Position at) { model_.set_position(at); }

  Screen& screen_;
  Streams& streams_;
  const TerminalKind& kind_;
  ScreenModel model_;
  int output_column_ = 1;
  bool taken_ = false;
};

}  // namespace quoplem
