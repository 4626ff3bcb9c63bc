#include "platform/terminal/sequence_encoder.h"

#include <algorithm>

namespace quoplem::terminal_detail {
namespace {

// PC colour order has blue in bit 0 and red in bit 2; ANSI the other way round.
int ansi(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

void put_region(Sink& s, int bottom) {
  s.put("\033[1;");  // DECSTBM: rows 1 to bottom scroll (homes the cursor)
  s.number(bottom);
  s.put('r');
}

constexpr std::string_view kDefaultPen = "\033[0m";  // SGR: default pen

}  // namespace

void Sink::number(int n) {
  char digits[12];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && k < 12);
  while (k > 0) put(digits[--k]);
}

std::string_view glyph(const TerminalKind& kind, unsigned char b) {
  return {kind.glyphs->bytes[b].data(), kind.glyphs->size[b]};
}

void put_cup(Sink& s, int row, int column) {
  s.put("\033[");  // CUP: cursor to row;column
  s.number(row);
  s.put(';');
  s.number(column);
  s.put('H');
}

Colour normal(Colour c) {
  return Colour{static_cast<std::uint8_t>(c.foreground & 31),
                static_cast<std::uint8_t>(c.background & 15)};
}

void put_sgr(Sink& s, const TerminalKind& kind, Colour c) {
  if (!kind.colour) {
    s.put(c.foreground >= 16 ? "\033[0;5m" : "\033[0m");  // SGR: default pen (blinking)
    return;
  }
  const int fg = c.foreground & 15, bg = c.background & 15;
  s.put("\033[0;");  // SGR: reset, then blink, foreground, background
  if (c.foreground >= 16) s.put("5;");
  s.number((fg >= 8 ? 90 : 30) + ansi(fg & 7));
  s.put(';');
  s.number((bg >= 8 ? 100 : 40) + ansi(bg & 7));
  s.put('m');
}

void put_setup(Sink& s, int height, bool keep_cursor) {
  if (keep_cursor) s.put("\0337");             // DECSC: keep the cursor
  if (height >= 3) put_region(s, height - 1);  // the last row stays
  if (keep_cursor) s.put("\0338");             // DECRC: the cursor back
  s.put("\033[?25l");                          // DECTCEM: cursor hidden
  s.put("\033[?7l");  // DECAWM: autowrap off (after DECRC, which may set it)
}

void put_restore(Sink& s, const TerminalState& state, Position at) {
  if (at.row == 0) {
    s.put("\0337");     // DECSC: keep the cursor
    s.put("\033[r");    // DECSTBM: the whole screen scrolls (homes the cursor)
    s.put("\0338");     // DECRC: the cursor back
    s.put("\033[?7h");  // DECAWM: autowrap on (after DECRC, which may restore it too)
    s.put(kDefaultPen);
    s.put("\033[?25h");  // DECTCEM: cursor shown
    return;
  }
  const int width = state.width;
  at = clamped(at, state.height, width);
  s.put("\033[r");    // DECSTBM: the whole screen scrolls (homes the cursor)
  s.put("\033[?7h");  // DECAWM: autowrap on
  const bool pending = at.column > width;
  if (pending) {
    put_cup(s, at.row, width);
    const ScreenModel::Cell cell = at.row <= state.model->height() && width <= state.model->width()
                                       ? state.model->cell(at.row, width)
                                       : ScreenModel::Cell{};
    if (cell.written) {
      put_sgr(s, *state.kind, normal(cell.colour));
      s.put(glyph(*state.kind, cell.byte));
    } else {
      s.put("\033[0m ");  // SGR: default pen, and a blank
    }
  }
  s.put(kDefaultPen);
  if (!pending) put_cup(s, at.row, at.column);
  s.put("\033[?25h");  // DECTCEM: cursor shown
}

std::string repaint(const TerminalState& state) {
  const ScreenModel& model = *state.model;
  const int rows = std::min(state.height, model.height());
  const int columns = std::min(state.width, model.width());
  std::string paint;
  paint.reserve(kSetupBytes + static_cast<std::size_t>(rows) *
                                  (kCupBytes + static_cast<std::size_t>(columns) * 2));
  char buffer[kSetupBytes + kCupBytes + kSgrBytes];
  Sink setup(buffer);
  put_setup(setup, state.height, false);
  paint.append(setup.view());
  // From a cleared screen: a terminal that grew may show old text beyond the model's
  // cells, and one that shrank may have moved its rows.
  paint.append(kDefaultPen);
  paint.append("\033[2J");  // ED 2: every row
  bool default_pen = true;
  bool any_pen = true;
  Colour drawn;
  for (int r = 1; r <= rows; ++r) {
    Sink cup(buffer);
    put_cup(cup, r, 1);
    paint.append(cup.view());
    for (int c = 1; c <= columns; ++c) {
      const ScreenModel::Cell cell = model.cell(r, c);
      if (!cell.written) {
        if (!default_pen) paint.append(kDefaultPen);  // cells never written
        default_pen = any_pen = true;
        paint.push_back(' ');
        continue;
      }
      const Colour colour = normal(cell.colour);
      if (!any_pen || default_pen || drawn != colour) {
        Sink sgr(buffer);
        put_sgr(sgr, *state.kind, colour);
        paint.append(sgr.view());
      }
      drawn = colour;
      default_pen = false;
      any_pen = true;
      paint.append(glyph(*state.kind, cell.byte));
    }
  }
  Position at = model.position();
  if (at.row >= 1) {
    at = clamped(at, rows, columns);
    Sink cup(buffer);
    put_cup(cup, at.row, std::min(at.column, columns));
    paint.append(cup.view());
  }
  return paint;
}

void SequenceEncoder::pen(Sink& s, Colour colour) {
  if (!pen_known_ || pen_ != colour) put_sgr(s, *state_.kind, colour);
  pen_ = colour;
  pen_known_ = true;
}

void SequenceEncoder::cells(int row, int column, int count) {
  row_.clear();
  char buffer[kCupBytes + kSgrBytes];
  Sink place(buffer);
  if (!cursor_known_ || cursor_ != Position{row, column}) put_cup(place, row, column);
  row_.append(place.view());
  for (int c = column; c < column + count; ++c) {
    const ScreenModel::Cell cell = state_.model->cell(row, c);
    Sink sgr(buffer);
    pen(sgr, normal(cell.colour));
    row_.append(sgr.view());
    row_.append(glyph(*state_.kind, cell.byte));
  }
  out_.add(row_);
  const int end = column + count;
  // Autowrap is off: the cursor stays on the last column, and terminals then differ
  // (one drops the next character, another overwrites). Send a CUP next time.
  cursor_known_ = end <= state_.width;
  cursor_ = Position{row, end};
}

void SequenceEncoder::clear(Colour colour) {
  char buffer[kSgrBytes + 4];
  Sink s(buffer);
  pen(s, colour);
  s.put("\033[2J");  // ED 2: every row, the last one too, in the pen's background
  out_.add(s.view());
}

void SequenceEncoder::scroll_up(int bottom, Colour colour) {
  char buffer[3 * kCupBytes + kSgrBytes + 8];
  Sink s(buffer);
  pen(s, colour);
  const Position start{bottom, 1};
  const bool window = state_.height >= 3 ? bottom == state_.height - 1 : bottom == state_.height;
  if (bottom == 1) {
    // A region needs two rows: blank the one row instead.
    if (!cursor_known_ || cursor_ != start) put_cup(s, 1, 1);
    s.put("\033[2K");  // EL 2: the whole row, in the pen's background
    cursor_ = start;
  } else {
    if (!window) {
      put_region(s, bottom);  // a region for this scroll only
      cursor_ = Position{1, 1};
      cursor_known_ = true;
    }
    if (!cursor_known_ || cursor_ != start) put_cup(s, bottom, 1);
    s.put("\033D");  // IND: at the region's foot, the region moves up one row
    cursor_ = start;
    if (!window) {
      if (state_.height >= 3) {
        put_region(s, state_.height - 1);  // the text window again
      } else {
        s.put("\033[r");  // DECSTBM: the whole screen again (homes the cursor)
      }
      cursor_ = Position{1, 1};
    }
  }
  cursor_known_ = true;
  out_.add(s.view());
}

void SequenceEncoder::bell() { out_.add("\a"); }  // BEL

void SequenceEncoder::setup(Position at) {
  char buffer[kSetupBytes + kCupBytes];
  Sink s(buffer);
  put_setup(s, state_.height, at.row == 0);
  if (at.row != 0) {
    // DECSTBM homed the cursor.
    const int column = at.column > state_.width ? state_.width : at.column;
    put_cup(s, at.row, column);
    cursor_ = Position{at.row, column};
  }
  out_.add(s.view());
  cursor_known_ = at.row != 0 && at.column <= state_.width;
  pen_known_ = false;
}

void SequenceEncoder::restore(Position at) {
  char buffer[kRestoreBytes];
  Sink s(buffer);
  put_restore(s, state_, at);
  out_.add(s.view());
  forget();
}

}  // namespace quoplem::terminal_detail
