#include "platform/terminal/encoding.h"

namespace quoplem::terminal_detail {
namespace {

// PC colour order has blue in bit 0 and red in bit 2; ANSI the other way round.
int ansi(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

void put_region(Sink& s, int bottom) {
  s.put("\033[1;");  // DECSTBM: rows 1 to bottom scroll (homes the cursor)
  s.number(bottom);
  s.put('r');
}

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

std::string_view glyph(const Look& look, unsigned char b) {
  return {look.glyphs->bytes[b].data(), look.glyphs->size[b]};
}

void put_glyph(Sink& s, const Look& look, unsigned char b) {
  for (unsigned char k = 0; k < look.glyphs->size[b]; ++k) s.put(look.glyphs->bytes[b][k]);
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

void put_sgr(Sink& s, const Look& look, Colour c) {
  if (!look.colour) {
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

void put_restore(Sink& s, Position at, int width, const Look& look,
                 const std::atomic<std::uint32_t>* cells) {
  if (at.row == 0) {
    s.put("\0337");      // DECSC: keep the cursor
    s.put("\033[r");     // DECSTBM: the whole screen scrolls (homes the cursor)
    s.put("\0338");      // DECRC: the cursor back
    s.put("\033[?7h");   // DECAWM: autowrap on (after DECRC, which may restore it too)
    s.put("\033[0m");    // SGR: default pen
    s.put("\033[?25h");  // DECTCEM: cursor shown
    return;
  }
  s.put("\033[r");    // DECSTBM: the whole screen scrolls (homes the cursor)
  s.put("\033[?7h");  // DECAWM: autowrap on
  const bool pending = at.column > width && cells != nullptr;
  if (pending) {
    put_cup(s, at.row, width);
    std::uint32_t cell = cells[cell_index(at.row, width, width)].load(std::memory_order_relaxed);
    if (cell & kKnown) {
      put_sgr(s, look, unpack_colour(cell >> 8));
      put_glyph(s, look, static_cast<unsigned char>(cell & 0xFF));
    } else {
      s.put("\033[0m ");  // SGR: default pen, and a blank
    }
  }
  s.put("\033[0m");  // SGR: default pen
  if (!pending) put_cup(s, at.row, at.column > width ? width : at.column);
  s.put("\033[?25h");  // DECTCEM: cursor shown
}

std::size_t paint_bytes(int width, int height) {
  auto cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return kSetupBytes + static_cast<std::size_t>(height) * kCupBytes +
         cells * (kSgrBytes + kGlyphBytes) + kCupBytes + kSgrBytes;
}

void put_repaint(Sink& s, const TerminalState& state, Position cursor, long pen) {
  put_setup(s, state.height, false);
  long drawn = -2;  // -2: none sent, -1: the default pen
  for (int r = 1; r <= state.height; ++r) {
    put_cup(s, r, 1);
    for (int c = 1; c <= state.width; ++c) {
      std::uint32_t cell =
          state.cells[cell_index(r, c, state.width)].load(std::memory_order_relaxed);
      if (!(cell & kKnown)) {
        if (drawn != -1) s.put("\033[0m");  // SGR: default pen for cells never written
        drawn = -1;
        s.put(' ');
        continue;
      }
      auto colour = static_cast<long>((cell >> 8) & 0x3FF);
      if (drawn != colour)
        put_sgr(s, state.look, unpack_colour(static_cast<std::uint32_t>(colour)));
      drawn = colour;
      put_glyph(s, state.look, static_cast<unsigned char>(cell & 0xFF));
    }
  }
  // As the last flush left the terminal: the output still to come was built on that.
  if (cursor.row > 0) put_cup(s, cursor.row, cursor.column);
  if (pen >= 0 && pen != drawn)
    put_sgr(s, state.look, unpack_colour(static_cast<std::uint32_t>(pen)));
}

void Encoder::pen(Sink& s, Colour colour) {
  if (!pen_known_ || pen_ != colour) put_sgr(s, state_.look, colour);
  pen_ = colour;
  pen_known_ = true;
}

void Encoder::cells(int row, int column, std::string_view bytes, Colour colour) {
  char buffer[kCupBytes + kSgrBytes];
  Sink s(buffer);
  if (!cursor_known_ || cursor_ != Position{row, column}) put_cup(s, row, column);
  pen(s, colour);
  out_.append(s.data(), s.size());
  for (char byte : bytes) out_.append(glyph(state_.look, static_cast<unsigned char>(byte)));
  const int end = column + static_cast<int>(bytes.size());
  // Autowrap is off: the cursor stays on the last column, and terminals then differ
  // (one drops the next character, another overwrites). Send a CUP next time.
  cursor_known_ = end <= state_.width;
  cursor_ = Position{row, end};
}

void Encoder::clear(Colour colour) {
  char buffer[kSgrBytes];
  Sink s(buffer);
  pen(s, colour);
  out_.append(s.data(), s.size());
  out_ += "\033[2J";  // ED 2: every row, the last one too, in the pen's background
}

void Encoder::scroll_up(int bottom, Colour colour) {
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
  out_.append(s.data(), s.size());
}

void Encoder::bell() { out_ += '\a'; }  // BEL

void Encoder::setup(Position at) {
  char buffer[kSetupBytes + kCupBytes];
  Sink s(buffer);
  put_setup(s, state_.height, at.row == 0);
  if (at.row != 0) {
    // DECSTBM homed the cursor.
    const int column = at.column > state_.width ? state_.width : at.column;
    put_cup(s, at.row, column);
    cursor_ = Position{at.row, column};
  }
  out_.append(s.data(), s.size());
  cursor_known_ = at.row != 0 && at.column <= state_.width;
  pen_known_ = false;
}

void Encoder::restore(Position at, const std::atomic<std::uint32_t>* cells) {
  char buffer[kRestoreBytes];
  Sink s(buffer);
  put_restore(s, at, state_.width, state_.look, cells);
  out_.append(s.data(), s.size());
  forget();
}

}  // namespace quoplem::terminal_detail
