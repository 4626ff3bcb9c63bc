// The console: output position, colours and text window over a Screen, and printed
// text sent to standard output as bytes when that is not the console.
#pragma once

#include <string_view>

#include "base/failure.h"
#include "platform/screen.h"
#include "platform/system.h"

namespace quoplem {

class Console {
 public:
  Console(Screen& screen, Streams& streams);

  // Start of a run: the screen's size and cursor position, 7 on 0, the cursor hidden,
  // output_column 1. The content is not changed. `output_is_console` decides where
  // printed text goes; on a console screen that cannot be addressed it goes to
  // standard output in the redirected form, each byte other than CR, LF and tab as
  // the screen's plain glyph.
  void take_over(bool output_is_console);
  // End of a run: content and colours stay; the cursor is shown at the output position.
  void give_back();

  void clear_screen();
  // A colour outside 0 to 31 fails with "Illegal function call".
  void set_foreground(int colour, Site site);
  void print_text(std::string_view text);
  void print_line(std::string_view text);

  // Around a command of the interpreter: the screen handed over with the cursor at the
  // output position, and taken back with the output position where the child left the
  // cursor (a line end first when that is the screen's last row).
  void hand_over();
  void take_back();
  // After a child that may have drawn on the row of the output position without
  // taking it away (a count it was killed in the middle of): that row blank again,
  // and the output position at its start.
  void blank_row();

  // The fatal failure report: text written at the output position without the room
  // rule, and its line ends (13, 10), to the screen or to standard output.
  void report_text(std::string_view text);
  void report_line_end();

  int screen_width() const { return width_; }
  int screen_height() const { return height_; }
  int last_window_row() const { return height_ - 1; }
  Position position() const { return position_; }
  Colour colour() const { return colour_; }
  int output_column() const { return output_column_; }
  bool output_is_console() const { return output_is_console_; }
  // Printed text goes to standard output as bytes: redirected, or a console that
  // cannot be addressed.
  bool writes_lines() const { return !output_is_console_ || plain_; }

 private:
  void write_screen(std::string_view text);
  bool needs_room(std::size_t length, int column) const;
  void write_redirected(std::string_view text, bool with_line_end = false);
  void write_out(std::string_view bytes);
  void screen_byte(unsigned char byte);
  void screen_characters(std::string_view run);
  void line_end();
  void clear_cells();

  Screen& screen_;
  Streams& streams_;
  int width_ = 80;
  int height_ = 25;
  Position position_;
  Colour colour_;
  int output_column_ = 1;
  bool output_is_console_ = true;
  bool plain_ = false;  // the console, but a screen that cannot place the cursor
};

}  // namespace quoplem
