// The text screen as a device: it shows the console's model of the screen, on a
// terminal or nowhere at all (in memory, for the tests).
#pragma once

#include <string>
#include <string_view>

#include "platform/screen_model.h"

namespace quoplem {

// The console keeps the rules (wrap, scroll, window) and the model; a Screen only shows
// what changed in it, being told of each change right after it is made. Nothing
// reaches the device until flush(), which sends it in one write.
class Screen {
 public:
  virtual ~Screen() = default;

  // The device's size: as found when it was made, and after a resize as it is now (the
  // model then has it too).
  virtual int width() const = 0;
  virtual int height() const = 0;

  // For a device that cannot be addressed: the bytes that show `bytes` there as plain
  // text, each byte as its glyph in the device's own code set, so that none acts as a
  // control. Carriage return, line feed and tab stay as they are.
  virtual std::string plain_text(std::string_view bytes) const { return std::string(bytes); }

  // Takes the screen for the program: its own wrapping, rows 1 to height - 1 as the
  // scrolling band, cursor hidden, the keyboard without echo or interrupt keys. From now
  // until give_back() the screen shows `model` (which must live that long) and reads it
  // (also where the output position is), and gives it the device's new size after a
  // resize (ScreenModel::resize, with the text window's last row as the last the output
  // may reach). Returns where the cursor stood. The content is not changed.
  virtual Position take_over(ScreenModel& model) = 0;

  // Changed in the model: `count` cells of one row from `column`.
  virtual void cells_changed(int row, int column, int count) = 0;
  // Every cell blank, in the colour of the first.
  virtual void cleared() = 0;
  // Rows 2 to `bottom` moved up, row `bottom` blank in the colour of its first cell.
  virtual void scrolled_up(int bottom) = 0;

  virtual void bell() = 0;

  // Gives the terminal to a child program: the user's settings, an ordinary terminal,
  // the cursor shown at the output position (a column of width + 1 leaves the wrap
  // pending).
  virtual void hand_over() = 0;

  // Takes it back after the child: returns where the child left the cursor (the row
  // may be the last one, the column width + 1) and takes the screen over again.
  virtual Position take_back() = 0;
  // The interrupt key (SIGINT, SIGQUIT) that the terminal sent while it was handed over,
  // to the child or after its end, until the last take_back(); 0 for none. The key
  // reached nothing else of the program.
  virtual int lent_key() const { return 0; }

  // The end of the run: the user's settings, the cursor shown at the output position.
  // Content and colours of the cells stay.
  virtual void give_back() = 0;

  // Sends what the changes since the last flush produced, in one write.
  virtual void flush() = 0;
};

}  // namespace quoplem
