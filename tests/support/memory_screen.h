// A Screen in memory for the tests and the fuzz targets: it shows the console's model
// (reading it, never a copy of it) and notes what the console told it and when it was
// flushed, so that a test sees the cells, the cursor and whether all was sent.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/screen.h"

namespace quoplem::test_support {

class MemoryScreen : public Screen {
 public:
  using Cell = ScreenModel::Cell;

  MemoryScreen(int width, int height) : width_(width), height_(height) {}

  int width() const override { return width_; }
  int height() const override { return height_; }
  Position take_over(ScreenModel& model) override;
  void cells_changed(int row, int column, int count) override;
  void cleared() override;
  void scrolled_up(int bottom) override;
  void bell() override {
    ++bells_;
    ++unsent_;
  }
  void hand_over() override;
  Position take_back() override;
  void give_back() override;
  void flush() override;

  // The model's, once taken over.
  Cell cell(int row, int column) const;
  // The bytes of a row, trailing blanks removed.
  std::string row_text(int row) const;
  // All rows joined with '\n', trailing blanks and trailing empty rows removed.
  std::string text() const;

  // The cursor as the device shows it: where it was found, handed over or given back.
  Position cursor() const { return cursor_; }
  bool cursor_visible() const { return cursor_visible_; }
  int bells() const { return bells_; }
  int flushes() const { return flushes_; }
  int hand_overs() const { return hand_overs_; }
  // Every change the console made has gone out with a flush.
  bool all_sent() const { return unsent_ == 0; }
  // The last row any change wrote cells into (0: none).
  int lowest_row_written() const { return lowest_row_written_; }

  // Where take_over() finds the cursor; where a child leaves it for take_back().
  void set_cursor(Position at) { cursor_ = at; }
  // The device resized, as a terminal tells it: the model takes the new size at the
  // next flush(), as the terminal has it take it.
  void resize(int width, int height) {
    width_ = width;
    height_ = height;
  }

  // What a child draws on the device behind the console's back: shown over the model
  // until the console changes, clears or scrolls those cells.
  void child_writes(int row, int column, std::string_view bytes);

 private:
  int width_;
  int height_;
  ScreenModel* model_ = nullptr;
  Position cursor_;
  bool cursor_visible_ = true;
  int bells_ = 0;
  int flushes_ = 0;
  int hand_overs_ = 0;
  int unsent_ = 0;
  int lowest_row_written_ = 0;
  std::map<std::pair<int, int>, unsigned char> drawn_by_child_;  // (row, column)
};

}  // namespace quoplem::test_support
