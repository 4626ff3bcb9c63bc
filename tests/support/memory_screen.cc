/*
 * Holds the screen as one vector of cells, row after row, and reaches it through at(), which
 * asserts the 1-based range. Writing leaves the cursor just after the text, while clear and
 * scroll_up do not move it. take_over and take_back hide the cursor and report its place;
 * hand_over and give_back show it at the place given.
 */
#include "support/memory_screen.h"

#include <cassert>

namespace quoplem::test_support {

MemoryScreen::MemoryScreen(int width, int height)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}

MemoryScreen::Cell& MemoryScreen::at(int row, int column) {
  assert(row >= 1 && row <= height_ && column >= 1 && column <= width_);
  // With a width of 80, row 2, column 3 is index 82.
  return cells_[static_cast<std::size_t>((row - 1) * width_ + (column - 1))];
}

const MemoryScreen::Cell& MemoryScreen::cell(int row, int column) const {
  return const_cast<MemoryScreen*>(this)->at(row, column);
}

Position MemoryScreen::take_over() {
  cursor_visible_ = false;
  return cursor_;
}

void MemoryScreen::write_cells(int row, int column, std::string_view bytes, Colour colour) {
  // Text must fit in its row, since nothing wraps.
  assert(column + static_cast<int>(bytes.size()) - 1 <= width_);
  for (char b : bytes) at(row, column++) = Cell{static_cast<unsigned char>(b), colour};
  // The loop has advanced column; after a full row it is width_ + 1, which at() would not accept.
  cursor_ = Position{row, column};
}

void MemoryScreen::clear(Colour colour) {
  for (Cell& c : cells_) c = Cell{' ', colour};
}

void MemoryScreen::scroll_up(int bottom, Colour colour) {
  // Going from the top down, each row is copied before it is overwritten.
  for (int r = 1; r < bottom; ++r) {
    for (int c = 1; c <= width_; ++c) at(r, c) = at(r + 1, c);
  }
  for (int c = 1; c <= width_; ++c) at(bottom, c) = Cell{' ', colour};
}

void MemoryScreen::hand_over(Position at_position) {
  ++hand_overs_;
  cursor_visible_ = true;
  cursor_ = at_position;
}

Position MemoryScreen::take_back() {
  cursor_visible_ = false;
  return cursor_;
}

void MemoryScreen::give_back(Position at_position) {
  cursor_visible_ = true;
  cursor_ = at_position;
}

std::string MemoryScreen::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= width_; ++c) s.push_back(static_cast<char>(cell(row, c).byte));
  // In a blank row nothing is found, and npos + 1 wraps to 0, which erases it all.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string MemoryScreen::text() const {
  std::string all;
  for (int r = 1; r <= height_; ++r) {
    if (r > 1) all.push_back('\n');
    all += row_text(r);
  }
  all.erase(all.find_last_not_of('\n') + 1);
  return all;
}

}  // namespace quoplem::test_support
