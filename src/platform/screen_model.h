// The screen as the console keeps it, and the one model of it: each cell's byte and
// colour, the output position and the colours in force. The console alone changes it,
// but for its size, which the Screen sets when the device's changes; a Screen shows it
// (reading it in its signal hooks too, so every cell is a lock-free atomic, and the size
// changes only with the signals held off) and the tests read it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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

class ScreenModel {
 public:
  struct Cell {
    unsigned char byte = ' ';
    Colour colour;
    bool written = false;  // false: never written since the run took the screen
    friend bool operator==(Cell, Cell) = default;
  };

  // Every cell not written yet; the position not known (row 0) until set, the colours
  // 7 on 0. At least 1 by 1.
  ScreenModel(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  // Rows and columns on the screen; async-signal-safe.
  Cell cell(int row, int column) const;
  // Cells of one row from `column`, as many as `bytes` holds (within the row).
  void put(int row, int column, std::string_view bytes, Colour colour);
  // Every cell blank in `colour`.
  void fill(Colour colour);
  // Rows 2 to `bottom` move up to rows 1 to bottom - 1; row `bottom` becomes blank in
  // `colour`. Rows below it stay.
  void scroll_up(int bottom, Colour colour);

  // A new size (at least 1 by 1), as a terminal keeps its text: the cells stay where
  // they are from the top left, cut at the new right edge, and new cells are not
  // written. Where the output position's row lies below `last_row` (rows the output may
  // reach, at most height - 1 with a row below them), the rows move up until it is
  // `last_row`: the rows above go, as a terminal scrolls them away. Rows below
  // `last_row` are not written (the row the output never reaches stays blank); the
  // position stays on its cell, its column at most width + 1.
  void resize(int width, int height, int last_row);

  // The output position (column width + 1: the wrap pending; row 0: not known yet);
  // async-signal-safe.
  Position position() const;
  void set_position(Position at);
  Colour colour() const;
  void set_colour(Colour colour);

 private:
  std::size_t index(int row, int column) const;

  int width_;
  int height_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> cells_;
  std::atomic<std::uint32_t> position_{0};  // row << 16 | column
  std::atomic<std::uint32_t> colour_;
};

}  // namespace quoplem
