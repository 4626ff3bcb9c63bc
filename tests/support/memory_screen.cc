/*
 * Shows the cells of the ScreenModel it was given and lays over them the bytes a child drew, kept
 * in a map that the console's own changes, clears and scrolls trim. Each notice of a change raises
 * unsent_ and flush() zeroes it, which is how a test notices a change never flushed. take_over()
 * has to come before cells_changed(), hand_over() and give_back(), while flush() and cell() also
 * work without a model.
 */
#include "support/memory_screen.h"

#include <algorithm>
#include <cstdlib>

namespace quoplem::test_support {

Position MemoryScreen::take_over(ScreenModel& model) {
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
  for (int c = column; c < column + count; ++c) drawn_by_child_.erase({row, c});
  ++unsent_;
}

void MemoryScreen::cleared() {
  drawn_by_child_.clear();
  ++unsent_;
}

void MemoryScreen::scrolled_up(int bottom) {
  // Rows 2 to bottom move up one, row 1 is lost and row bottom comes in blank.
  std::map<std::pair<int, int>, unsigned char> moved;
  // With bottom 24, a byte in row 5 goes to row 4, one in row 1 is dropped and one in row 25
  // stays.
  for (const auto& [at, byte] : drawn_by_child_) {
    if (at.first > bottom) {
      moved[at] = byte;
    } else if (at.first > 1) {
      moved[{at.first - 1, at.second}] = byte;
    }
  }
  drawn_by_child_ = std::move(moved);
  ++unsent_;
}

void MemoryScreen::child_writes(int row, int column, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    drawn_by_child_[{row, column + static_cast<int>(i)}] = static_cast<unsigned char>(bytes[i]);
  }
}

void MemoryScreen::hand_over() {
  ++hand_overs_;
  cursor_visible_ = true;
  // The model's cursor reaches the device only here and in give_back(); drawing alone leaves
  // cursor() as it was.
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
  const int rows = std::max(height_, 2);  // as the console makes the model
  if (model_ != nullptr && (model_->width() != width_ || model_->height() != rows)) {
    // resize() only notes the new size, so the model keeps the old one until this point.
    model_->resize(width_, rows, rows - 1);
    drawn_by_child_.clear();  // a repaint from a cleared screen
  }
  ++flushes_;
  unsent_ = 0;
}

MemoryScreen::Cell MemoryScreen::cell(int row, int column) const {
  Cell shown = model_ != nullptr ? model_->cell(row, column) : Cell{};
  if (auto drawn = drawn_by_child_.find({row, column}); drawn != drawn_by_child_.end()) {
    shown.byte = drawn->second;
  }
  return shown;
}

std::string MemoryScreen::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= width_; ++c) s.push_back(static_cast<char>(cell(row, c).byte));
  // In a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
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
