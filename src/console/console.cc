#include "console/console.h"

#include <algorithm>
#include <string>

namespace quoplem {
namespace {

constexpr bool is_control(unsigned char b) {
  return b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31);
}

}  // namespace

Console::Console(Screen& screen, Streams& streams) : screen_(screen), streams_(streams) {}

void Console::take_over(bool output_is_console) {
  output_is_console_ = output_is_console;
  width_ = std::max(screen_.width(), 1);
  height_ = std::max(screen_.height(), 2);
  Position found = screen_.take_over();
  // Known only now: a terminal that does not answer its first query cannot be addressed.
  plain_ = output_is_console && !screen_.addressable();
  position_ = clamped(found, last_window_row(), width_);
  colour_ = Colour{7, 0};
  output_column_ = 1;
  screen_.flush();
}

void Console::give_back() {
  screen_.give_back(position_);
  screen_.flush();
}

void Console::clear_cells() {
  screen_.clear(colour_);
  position_ = Position{1, 1};
}

void Console::clear_screen() {
  clear_cells();
  screen_.flush();
}

void Console::set_foreground(int colour, Site site) {
  if (colour < 0 || colour > 31) raise_failure(msg::kIllegalFunctionCall, site);
  colour_.foreground = static_cast<std::uint8_t>(colour);
}

void Console::print_text(std::string_view text) {
  if (!writes_lines()) {
    write_screen(text);
    screen_.flush();
  } else {
    write_redirected(text);
  }
}

void Console::print_line(std::string_view text) {
  if (!writes_lines()) {
    write_screen(text);
    line_end();
    screen_.flush();
  } else {
    write_redirected(text, true);
  }
}

void Console::hand_over() {
  screen_.hand_over(position_);
  screen_.flush();
}

void Console::take_back() {
  Position left = screen_.take_back();
  position_ = clamped(left, last_window_row(), width_);
  // The child may leave the cursor on the last row, which the window never reaches.
  if (left.row > last_window_row()) line_end();
  screen_.flush();
}

void Console::blank_row() {
  if (writes_lines()) return;
  screen_.write_cells(position_.row, 1, std::string(static_cast<std::size_t>(width_), ' '),
                      colour_);
  position_.column = 1;
  screen_.flush();
}

void Console::report_text(std::string_view text) {
  if (!writes_lines()) {
    screen_characters(text);
    screen_.flush();
  } else {
    write_out(text);
    output_column_ += static_cast<int>(text.size());
  }
}

void Console::report_line_end() {
  if (!writes_lines()) {
    line_end();
    screen_.flush();
  } else {
    streams_.write_out("\r\n");
    output_column_ = 1;
  }
}

// The room rule: a text that does not fit in the rest of a row starts on the next one.
bool Console::needs_room(std::size_t length, int column) const {
  // Redirected output has no width of its own, so its column can pass the row's end.
  long room = static_cast<long>(width_) - (column - 1);
  return column != 1 && (room < 0 || length > static_cast<std::size_t>(room));
}

void Console::write_screen(std::string_view text) {
  if (needs_room(text.size(), position_.column)) line_end();
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (is_control(b)) {
      screen_byte(b);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && !is_control(static_cast<unsigned char>(text[j]))) ++j;
    screen_characters(text.substr(i, j - i));
    i = j;
  }
}

void Console::screen_characters(std::string_view run) {
  while (!run.empty()) {
    if (position_.column == width_ + 1) line_end();  // the pending wrap
    std::size_t room = static_cast<std::size_t>(width_ - position_.column + 1);
    std::string_view piece = run.substr(0, room);
    screen_.write_cells(position_.row, position_.column, piece, colour_);
    position_.column += static_cast<int>(piece.size());
    run.remove_prefix(piece.size());
  }
}

void Console::screen_byte(unsigned char byte) {
  Position& p = position_;
  switch (byte) {
    case 7:
      screen_.bell();
      break;
    case 9:
      // Blanks until a stop, wrapping as any character: a stop past the row's end is
      // reached on the next row. A row narrower than 8 has no stop at all: there the
      // tab ends at the row's end.
      do {
        screen_characters(" ");
      } while ((p.column < 9 || (p.column - 1) % 8 != 0) && (width_ >= 8 || p.column <= width_));
      break;
    case 10:
    case 13:
      line_end();
      break;
    case 11:
      p = Position{1, 1};
      break;
    case 12:
      clear_cells();
      break;
    case 28:
      if (p.column >= width_) {
        if (p.row < last_window_row()) p = Position{p.row + 1, 1};
      } else {
        ++p.column;
      }
      break;
    case 29:
      if (p.column == width_ + 1) {
        p.column = width_;
      } else if (p.column > 1) {
        --p.column;
      } else if (p.row > 1) {
        p = Position{p.row - 1, width_};
      }
      break;
    case 30:
      if (p.row > 1) --p.row;
      break;
    case 31:
      if (p.row < last_window_row()) ++p.row;
      break;
    default:
      break;
  }
}

void Console::line_end() {
  position_.column = 1;
  if (position_.row < last_window_row()) {
    ++position_.row;
  } else {
    screen_.scroll_up(last_window_row(), colour_);
  }
}

void Console::write_redirected(std::string_view text, bool with_line_end) {
  std::string out;
  out.reserve(text.size() + 4);
  if (needs_room(text.size(), output_column_)) {
    out += "\r\n";
    output_column_ = 1;
  }
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b == 0) continue;
    if (b == 10 || b == 13) {
      out += "\r\n";
    } else {
      out.push_back(ch);
    }
    if (b == 9) {
      output_column_ = (output_column_ + 8) / 8 * 8 + 1;
    } else if (b >= 10 && b <= 13) {
      output_column_ = 1;
    } else {
      ++output_column_;
    }
  }
  if (with_line_end) {
    out += "\r\n";
    output_column_ = 1;
  }
  if (!out.empty()) write_out(out);
}

void Console::write_out(std::string_view bytes) {
  if (plain_) {
    streams_.write_out(screen_.plain_text(bytes));
  } else {
    streams_.write_out(bytes);
  }
}

}  // namespace quoplem
