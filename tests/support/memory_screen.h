// A Screen kept in memory: a grid of cells with colours that the tests and the fuzz
// targets read back, with the cursor and the calls the console made.
#pragma once

#include <string>
#include <vector>

#include "platform/screen.h"

namespace quoplem::test_support {

class MemoryScreen : public Screen {
 public:
  struct Cell {
    unsigned char byte = ' ';
    Colour colour;
    friend bool operator==(Cell, Cell) = default;
  };

  MemoryScreen(int width, int height);

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool addressable() const override { return addressable_; }
  Position take_over() override;
  void write_cells(int row, int column, std::string_view bytes, Colour colour) override;
  void clear(Colour colour) override;
  void scroll_up(int bottom, Colour colour) override;
  void bell() override { ++bells_; }
  void hand_over(Position at) override;
  Position take_back() override;
  void give_back(Position at) override;
  void flush() override { ++flushes_; }

  const Cell& cell(int row, int column) const;
  // The bytes of a row, trailing blanks removed.
  std::string row_text(int row) const;
  // All rows joined with '\n', trailing blanks and trailing empty rows removed.
  std::string text() const;

  // The cursor as the device shows it.
  Position cursor() const { return cursor_; }
  bool cursor_visible() const { return cursor_visible_; }
  int bells() const { return bells_; }
  int flushes() const { return flushes_; }
  int hand_overs() const { return hand_overs_; }

  // Where take_over() finds the cursor; where a child leaves it for take_back().
  void set_cursor(Position at) { cursor_ = at; }
  // A screen that says it cannot place the cursor, as a dumb terminal does.
  void set_addressable(bool addressable) { addressable_ = addressable; }

 private:
  Cell& at(int row, int column);

  int width_;
  int height_;
  std::vector<Cell> cells_;
  Position cursor_;
  bool addressable_ = true;
  bool cursor_visible_ = true;
  int bells_ = 0;
  int flushes_ = 0;
  int hand_overs_ = 0;
};

}  // namespace quoplem::test_support
