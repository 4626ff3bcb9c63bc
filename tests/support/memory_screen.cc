#include "support/memory_screen.h"

#include <algorithm>
#include <cstdlib>

namespace quoplem::test_support {

Position MemoryScreen::take_over(const ScreenModel& model) {
  model_ = &model;
  cursor_visible_ = false;
  return cursor_;
}

void MemoryScreen::cells_changed(int row, int column, int count) {
  // Out of the model is a fault of the console's, found by the fuzz target too.
  if (model_ == nullptr || row < 1 || row > model_->height() || column < 1 || count < 1 ||
      column + count - 1 > model_->width()) {
    std::abort();
  }
  lowest_row_written_ = std::max(lowest_row_written_, row);
  ++unsent_;
}

void MemoryScreen::hand_over() {
  ++hand_overs_;
  cursor_visible_ = true;
  cursor_ = model_->position();
}

Position MemoryScreen::take_back() {
  cursor_visible_ = false;
  return cursor_;
}

void MemoryScreen::give_back() {
  cursor_visible_ = true;
  cursor_ = model_->position();
}

void MemoryScreen::flush() {
  ++flushes_;
  unsent_ = 0;
}

MemoryScreen::Cell MemoryScreen::cell(int row, int column) const {
  return model_ != nullptr ? model_->cell(row, column) : Cell{};
}

std::string MemoryScreen::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= width_; ++c) s.push_back(static_cast<char>(cell(row, c).byte));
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
