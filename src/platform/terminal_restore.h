// The terminal put back as the user had it on every way out (the end, a crash, a
// signal), and the mirror of the cells that repaints the screen after a stop.
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/screen.h"
#include "platform/terminal_encoding.h"

namespace quoplem::terminal_detail {

inline std::size_t cell_index(int row, int column, int width) {
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(column - 1);
}

// A mirror cell: byte, colour, and whether the program ever wrote it.
constexpr std::uint32_t kKnown = 1u << 20;
std::uint32_t pack_colour(Colour c);
std::uint32_t pack_cell(unsigned char b, Colour c);

// The ordinary terminal with the cursor shown at `at`. At column width + 1 the row's
// last cell is written again with autowrap on, which leaves the terminal in pending
// wrap as the program's own model has it.
void put_restore(Sink& s, Position at, int width, const std::atomic<std::uint32_t>* cells);
constexpr std::size_t kRestoreBytes =
    3 + 5 + kCupBytes + kSgrBytes + kGlyphBytes + 4 + kCupBytes + 6;

// How a way out puts the screen back: all of it, only the settings of the terminal
// while others write on it (a pipe's reader), or nothing but the termios settings
// on a terminal that cannot be addressed.
enum RestoreKind : int { kRestoreFull = 0, kRestoreInPlace = 1, kRestoreSettingsOnly = 2 };

// What the signal handlers see of the Terminal that has taken over.
struct Live {
  int fd = -1;
  int width = 80;
  int height = 25;
  termios user{};
  termios raw{};
  volatile sig_atomic_t in_force = 0;  // the program's settings are on: a restore is due
  volatile sig_atomic_t away = 0;      // stopped, and not yet back in the foreground
  volatile sig_atomic_t restore = kRestoreFull;
  // Where output stood last (column width + 1: pending wrap).
  volatile sig_atomic_t out_row = 1;
  volatile sig_atomic_t out_column = 1;
  // The terminal after the last flush: cursor (row 0: unknown) and pen (-1: unknown).
  volatile sig_atomic_t flushed_row = 0;
  volatile sig_atomic_t flushed_column = 0;
  volatile sig_atomic_t flushed_pen = -1;
  const std::atomic<std::uint32_t>* cells = nullptr;
  char* paint = nullptr;
};
extern Live g;

// The room a repaint of every cell takes.
std::size_t paint_bytes(int width, int height);

// From take_over() to give_back(): the handlers, the exit hook and the terminate
// handler that put the terminal back; releasing puts the earlier ones back.
void own_signals();
void release_signals();

// Around a child: Ctrl-C and Ctrl-\ are the child's, and Ctrl-Z stops us with it.
void lend_interrupt_keys();
void reclaim_interrupt_keys();

}  // namespace quoplem::terminal_detail
