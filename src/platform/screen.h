// The text screen as a device: cells with PC colours, shown on a terminal or kept in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace quoplem {

// Foreground 0-31 (16-31 blink), background 0-15, both in PC palette order.
struct Colour {
  std::uint8_t foreground = 7;
  std::uint8_t background = 0;
  friend bool operator==(Colour, Colour) = default;
};

// Rows and columns count from 1 at the top left. A column of width + 1 is the
// pending wrap after a row has been filled.
struct Position {
  int row = 1;
  int column = 1;
  friend bool operator==(Position, Position) = default;
};

// `at` moved to the nearest place in rows 1 to `last_row` (at least 1) and columns 1 to
// `width` + 1.
inline Position clamped(Position at, int last_row, int width) {
  return Position{std::clamp(at.row, 1, last_row), std::clamp(at.column, 1, width + 1)};
}

// The console keeps the rules (wrap, scroll, window); a Screen only shows cells.
// Nothing reaches the device until flush(), which sends it in one write.
class Screen {
 public:
  virtual ~Screen() = default;

  // The size found when the device was made; fixed for the run.
  virtual int width() const = 0;
  virtual int height() const = 0;

  // Whether the device can place the cursor and show cells. A terminal that cannot
  // (a dumb one, or one that never answered a position query) is written to as plain
  // lines, as redirected output is.
  virtual bool addressable() const { return true; }

  // For a device that cannot be addressed: the bytes that show `bytes` there as plain
  // text, each byte as its glyph in the device's own code set, so that none acts as a
  // control. Carriage return, line feed and tab stay as they are.
  virtual std::string plain_text(std::string_view bytes) const { return std::string(bytes); }

  // Takes the screen for the program: its own wrapping, rows 1 to height - 1 as the
  // scrolling band, cursor hidden, the keyboard without echo or interrupt keys.
  // Returns where the cursor stood. The content is not changed.
  virtual Position take_over() = 0;

  // Shows `bytes` as code page 437 glyphs (every byte 0-255 is a glyph, 0 a blank)
  // in consecutive cells of one row from `column`; never wraps and never runs past
  // the last column.
  virtual void write_cells(int row, int column, std::string_view bytes, Colour colour) = 0;

  // Every cell of the screen, the last row included, blank in `colour`.
  virtual void clear(Colour colour) = 0;

  // Rows 2 to `bottom` move up to rows 1 to bottom - 1; row `bottom` becomes blank in
  // `colour`. Rows below `bottom` are not touched.
  virtual void scroll_up(int bottom, Colour colour) = 0;

  virtual void bell() = 0;

  // Gives the terminal to a child program: the user's settings, an ordinary terminal,
  // the cursor shown at `at` (a column of width + 1 leaves the wrap pending).
  virtual void hand_over(Position at) = 0;

  // Takes it back after the child: returns where the child left the cursor (the row
  // may be the last one, the column width + 1) and takes the screen over again.
  virtual Position take_back() = 0;

  // The end of the run: the user's settings, the cursor shown at `at`. Content and
  // colours of the cells stay.
  virtual void give_back(Position at) = 0;

  // Sends what the operations since the last flush produced, in one write.
  virtual void flush() = 0;
};

}  // namespace quoplem
