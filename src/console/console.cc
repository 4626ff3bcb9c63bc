#include "console/console.h"

#include <algorithm>
#include <string>

namespace quoplem {
namespace {

constexpr bool is_control(unsigned char b) {
  return b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31);
}

}  // namespace

Console::Console(Screen& screen, Streams& streams, const TerminalKind& kind)
    : screen_(screen),
      streams_(streams),
      kind_(kind),
      model_(std::max(screen.width(), 1), std::max(screen.height(), 2)) {}

Console::~Console() {
  if (taken_) give_back();
}

void Console::take_over() {
  Position found = screen_.take_over(model_);
  taken_ = true;
  model_.set_position(clamped(found, last_window_row(), screen_width()));
  model_.set_colour(Colour{7, 0});
  output_column_ = 1;
  screen_.flush();
}

void Console::give_back() {
  streams_.flush();
  screen_.give_back();
  screen_.flush();
  taken_ = false;
}

void Console::flush() {
  screen_.flush();
  streams_.flush();
}

void Console::clear_cells() {
  model_.fill(colour());
  move_to(Position{1, 1});
  screen_.cleared();
}

void Console::clear_screen() { clear_cells(); }

void Console::set_foreground(int colour, Site site) {
  if (colour < 0 || colour > 31) raise_failure(msg::kIllegalFunctionCall, site);
  Colour now = model_.colour();
  now.foreground = static_cast<std::uint8_t>(colour);
  model_.set_colour(now);
}

void Console::print_text(std::string_view text) {
  if (!writes_lines()) {
    write_screen(text);
  } else {
    write_redirected(text);
  }
}

void Console::print_line(std::string_view text) {
  if (!writes_lines()) {
    write_screen(text);
    line_end();
  } else {
    write_redirected(text, true);
  }
  flush();
}

void Console::hand_over() {
  streams_.flush();
  screen_.hand_over();
  screen_.flush();
}

int Console::take_back() {
  Position left = screen_.take_back();
  move_to(clamped(left, last_window_row(), screen_width()));
  // The child may leave the cursor on the last row, which the window never reaches.
  if (left.row > last_window_row()) line_end();
  screen_.flush();
  return screen_.lent_key();
}

void Console::blank_row() {
  if (writes_lines()) return;
  // The model may already hold blanks there: the screen is told all the same, as
  // only the device shows what the child drew.
  const int row = position().row;
  model_.put(row, 1, std::string(static_cast<std::size_t>(screen_width()), ' '), colour());
  screen_.cells_changed(row, 1, screen_width());
  move_to(Position{row, 1});
  screen_.flush();
}

void Console::report_text(std::string_view text) {
  if (!writes_lines()) {
    screen_characters(text);
  } else {
    write_out(text);
    output_column_ += static_cast<int>(text.size());
  }
}

void Console::report_line_end() {
  if (!writes_lines()) {
    line_end();
  } else {
    streams_.write_out("\r\n");
    output_column_ = 1;
  }
  flush();
}

// The room rule: a text that does not fit in the rest of a row starts on the next one.
bool Console::needs_room(std::size_t length, int column) const {
  // Redirected output has no width of its own, so its column can pass the row's end.
  long room = static_cast<long>(screen_width()) - (column - 1);
  return column != 1 && (room < 0 || length > static_cast<std::size_t>(room));
}

void Console::write_screen(std::string_view text) {
  if (needs_room(text.size(), position().column)) line_end();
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
  const int width = screen_width();
  while (!run.empty()) {
    if (position().column == width + 1) line_end();  // the pending wrap
    const Position at = position();
    const std::size_t room =
        static_cast<std::size_t>(width) + 1 - static_cast<std::size_t>(at.column);
    std::string_view piece = run.substr(0, room);
    model_.put(at.row, at.column, piece, colour());
    move_to(Position{at.row, at.column + static_cast<int>(piece.size())});
    screen_.cells_changed(at.row, at.column, static_cast<int>(piece.size()));
    run.remove_prefix(piece.size());
  }
}

void Console::screen_byte(unsigned char byte) {
  const int width = screen_width();
  Position p = position();
  switch (byte) {
    case 7:
      screen_.bell();
      return;
    case 9:
      // Blanks until a stop, wrapping as any character: a stop past the row's end is
      // reached on the next row. A row narrower than 8 has no stop at all: there the
      // tab ends at the row's end.
      do {
        screen_characters(" ");
        p = position();
      } while ((p.column < 9 || (p.column - 1) % 8 != 0) && (width >= 8 || p.column <= width));
      return;
    case 10:
    case 13:
      line_end();
      return;
    case 11:
      p = Position{1, 1};
      break;
    case 12:
      clear_cells();
      return;
    case 28:
      if (p.column >= width) {
        if (p.row < last_window_row()) p = Position{p.row + 1, 1};
      } else {
        ++p.column;
      }
      break;
    case 29:
      if (p.column == width + 1) {
        p.column = width;
      } else if (p.column > 1) {
        --p.column;
      } else if (p.row > 1) {
        p = Position{p.row - 1, width};
      }
      break;
    case 30:
      if (p.row > 1) --p.row;
      break;
    case 31:
      if (p.row < last_window_row()) ++p.row;
      break;
    default:
      return;
  }
  move_to(p);
}

void Console::line_end() {
  const Position at = position();
  if (at.row < last_window_row()) {
    move_to(Position{at.row + 1, 1});
  } else {
    model_.scroll_up(last_window_row(), colour());
    move_to(Position{at.row, 1});
    screen_.scrolled_up(last_window_row());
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
  if (kind_.output_is_console) {
    streams_.write_out(screen_.plain_text(bytes));  // a console that cannot be addressed
  } else {
    streams_.write_out(bytes);
  }
}

}  // namespace quoplem
