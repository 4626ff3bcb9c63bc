// The one record of the terminal's state: written by the session (terminal.cc), read
// by the signal handlers that put the terminal back (restore.cc).
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/cp437.h"
#include "platform/screen.h"

namespace quoplem::terminal_detail {

// Whose settings are in force, and so what a way out must put back.
enum Phase : int {
  kFree = 0,  // the user's: nothing
  kLent = 1,  // a child has the screen, the keyboard without echo or line editing: the settings
  kOwn = 2,   // the program's settings and screen modes: all of it
};

// How cells are drawn: the glyph of each byte, and whether colours are sent.
struct Look {
  const cp437::GlyphBytes* glyphs = nullptr;
  bool colour = true;
};

struct TerminalState {
  int fd = -1;     // /dev/tty for writing and for the settings
  int input = -1;  // /dev/tty again, non-blocking, for reading keys
  int width = 80;
  int height = 25;
  Look look;
  // Standard output is a pipe or socket: its reader shares the terminal, so the
  // settings are left alone, no key is read and no cursor or mode is sent.
  bool shared = false;
  // Sequences are sent: the terminal can place the cursor and answered (or was not
  // asked yet).
  volatile sig_atomic_t addressable = 1;

  // Changed only with the handlers held off (see restore.h).
  termios user{};  // the user's settings, as the last child left them
  termios own{};   // for the program's own steps
  termios lent{};  // while a child runs

  volatile sig_atomic_t phase = kFree;
  volatile sig_atomic_t away = 0;  // stopped in kOwn, and not yet back in the foreground
  // Where output stood last (column width + 1: pending wrap); row 0: not known, the
  // cursor stays where the terminal has it.
  volatile sig_atomic_t out_row = 0;
  volatile sig_atomic_t out_column = 1;
  // The terminal after the last flush: cursor (row 0: unknown) and pen (-1: unknown).
  volatile sig_atomic_t flushed_row = 0;
  volatile sig_atomic_t flushed_column = 0;
  volatile sig_atomic_t flushed_pen = -1;
  // Mirror of the cells the program wrote, for the repaint after a stop, and the room
  // that repaint is built in (none: no repaint).
  std::atomic<std::uint32_t>* cells = nullptr;
  char* paint = nullptr;
};

inline std::size_t cell_index(int row, int column, int width) {
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(column - 1);
}

// A mirror cell: byte, colour, and whether the program ever wrote it.
constexpr std::uint32_t kKnown = 1u << 20;
inline std::uint32_t pack_colour(Colour c) {
  return static_cast<std::uint32_t>(c.foreground & 31) |
         (static_cast<std::uint32_t>(c.background & 15) << 5);
}
inline Colour unpack_colour(std::uint32_t v) {
  return Colour{static_cast<std::uint8_t>(v & 31), static_cast<std::uint8_t>((v >> 5) & 15)};
}
inline std::uint32_t pack_cell(unsigned char b, Colour c) {
  return kKnown | b | (pack_colour(c) << 8);
}

}  // namespace quoplem::terminal_detail
