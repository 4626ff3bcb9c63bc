#include "platform/terminal_encoding.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/terminal.h"
#include "platform/terminal_restore.h"

namespace quoplem::terminal_detail {
namespace {

const cp437::GlyphBytes* g_glyphs = nullptr;
bool g_colour = true;

bool same_name(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// PC colour order has blue in bit 0 and red in bit 2; ANSI the other way round.
int ansi(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

}  // namespace

void use_glyphs(const cp437::GlyphBytes& glyphs) { g_glyphs = &glyphs; }

const cp437::GlyphBytes& locale_glyphs() {
  static const cp437::GlyphBytes* const glyphs = [] {
    // Only the character type: numbers and messages stay as they are.
    std::setlocale(LC_CTYPE, "");
    const char* set = nl_langinfo(CODESET);
    // The C locale says ASCII, yet its terminals show UTF-8 as a rule.
    if (set == nullptr || *set == '\0' || same_name(set, "UTF-8") || same_name(set, "UTF8") ||
        same_name(set, "ANSI_X3.4-1968")) {
      return &cp437::utf8_glyphs();
    }
    static const cp437::GlyphBytes other = cp437::glyphs_in(set);
    return &other;
  }();
  return *glyphs;
}

std::string_view glyph(unsigned char b) { return {g_glyphs->bytes[b].data(), g_glyphs->size[b]}; }

void put_glyph(Sink& s, unsigned char b) {
  for (unsigned char k = 0; k < g_glyphs->size[b]; ++k) s.put(g_glyphs->bytes[b][k]);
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

void use_colour(bool colour) { g_colour = colour; }

bool colour_asked_off() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

// An explicit pair always, so that black is black and not the user's default.
void put_sgr(Sink& s, Colour c) {
  if (!g_colour) {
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

void put_setup(Sink& s, int height) {
  s.put("\033[?25l");  // DECTCEM: cursor hidden
  s.put("\033[?7l");   // DECAWM: autowrap off
  if (height >= 3) {
    s.put("\033[1;");  // DECSTBM: rows 1 to height - 1 scroll, the last row stays
    s.number(height - 1);
    s.put('r');
  }
}

void put_restore_in_place(Sink& s) {
  s.put("\0337");      // DECSC: keep the cursor
  s.put("\033[r");     // DECSTBM: the whole screen scrolls (homes the cursor)
  s.put("\0338");      // DECRC: the cursor back
  s.put("\033[?7h");   // DECAWM: autowrap on (after DECRC, which may restore it too)
  s.put("\033[0m");    // SGR: default pen
  s.put("\033[?25h");  // DECTCEM: cursor shown
}

}  // namespace quoplem::terminal_detail

namespace quoplem {

using namespace terminal_detail;

std::string Terminal::plain_text(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size());
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    // The line ends and tabs of the plain form; every other byte is a glyph.
    if (b == '\r' || b == '\n' || b == '\t') {
      out.push_back(byte);
    } else {
      out.append(glyph(b));
    }
  }
  return out;
}

void Terminal::write_cells(int row, int column, std::string_view bytes, Colour colour) {
  if (fd_ < 0 || !addressable_ || row < 1 || row > height_ || column < 1 || column > width_) return;
  bytes = bytes.substr(0, static_cast<std::size_t>(width_) - static_cast<std::size_t>(column) + 1);
  if (bytes.empty()) return;
  colour = normal(colour);
  char buffer[kCupBytes + kSgrBytes];
  Sink s(buffer);
  if (!cursor_known_ || cursor_ != Position{row, column}) put_cup(s, row, column);
  if (!pen_known_ || pen_ != colour) put_sgr(s, colour);
  out_.append(s.data(), s.size());
  pen_ = colour;
  pen_known_ = true;
  std::size_t i = cell_index(row, column, width_);
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out_.append(glyph(b));
    cells_[i++].store(pack_cell(b, colour), std::memory_order_relaxed);
  }
  const int end = column + static_cast<int>(bytes.size());
  // Autowrap is off: the cursor stays on the last column, and terminals then differ
  // (one drops the next character, another overwrites). Send a CUP next time.
  cursor_known_ = end <= width_;
  cursor_ = Position{row, end};
  g.out_row = row;
  g.out_column = end;
}

void Terminal::clear(Colour colour) {
  if (fd_ < 0 || !addressable_) return;
  colour = normal(colour);
  char buffer[kSgrBytes];
  Sink s(buffer);
  if (!pen_known_ || pen_ != colour) put_sgr(s, colour);
  out_.append(s.data(), s.size());
  pen_ = colour;
  pen_known_ = true;
  out_ += "\033[2J";  // ED 2: every row, the last one too, in the pen's background
  const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  for (std::size_t i = 0; i < count; ++i)
    cells_[i].store(pack_cell(' ', colour), std::memory_order_relaxed);
  g.out_row = 1;
  g.out_column = 1;
}

void Terminal::scroll_up(int bottom, Colour colour) {
  if (fd_ < 0 || !addressable_ || bottom < 1 || bottom > height_) return;
  colour = normal(colour);
  const auto w = static_cast<std::size_t>(width_);
  for (std::size_t i = 0; i + w < static_cast<std::size_t>(bottom) * w; ++i) {
    cells_[i].store(cells_[i + w].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  for (std::size_t i = static_cast<std::size_t>(bottom - 1) * w;
       i < static_cast<std::size_t>(bottom) * w; ++i) {
    cells_[i].store(pack_cell(' ', colour), std::memory_order_relaxed);
  }
  char buffer[3 * kCupBytes + kSgrBytes + 8];
  Sink s(buffer);
  if (!pen_known_ || pen_ != colour) put_sgr(s, colour);
  pen_ = colour;
  pen_known_ = true;
  const Position start{bottom, 1};
  if (bottom == 1) {
    // A region needs two rows: blank the one row instead.
    if (!cursor_known_ || cursor_ != start) put_cup(s, 1, 1);
    s.put("\033[2K");  // EL 2: the whole row, in the pen's background
  } else {
    const bool window = height_ >= 3 ? bottom == height_ - 1 : bottom == height_;
    if (!window) {
      s.put("\033[1;");  // DECSTBM: a region for this scroll only (homes the cursor)
      s.number(bottom);
      s.put('r');
      cursor_ = Position{1, 1};
      cursor_known_ = true;
    }
    if (!cursor_known_ || cursor_ != start) put_cup(s, bottom, 1);
    s.put("\033D");  // IND: at the region's foot, the region moves up one row
    if (!window) {
      if (height_ >= 3) {
        s.put("\033[1;");  // DECSTBM: the text window again (homes the cursor)
        s.number(height_ - 1);
        s.put('r');
      } else {
        s.put("\033[r");  // DECSTBM: the whole screen again (homes the cursor)
      }
    }
  }
  out_.append(s.data(), s.size());
  const bool homed = bottom != 1 && !(height_ >= 3 ? bottom == height_ - 1 : bottom == height_);
  cursor_ = homed ? Position{1, 1} : start;
  cursor_known_ = true;
  g.out_row = bottom;
  g.out_column = 1;
}

void Terminal::bell() {
  if (fd_ < 0 || !addressable_) return;
  out_ += '\a';  // BEL
}

}  // namespace quoplem
