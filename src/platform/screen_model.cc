/*
 * Keeps each cell of the screen as one packed 32-bit word in a row-major array, with the output
 * position and the current colour packed the same way. Writes go through pack() and reads through
 * colour_of(), so the two must agree on the bit layout. As each value is loaded or stored whole, a
 * signal hook never sees half a cell. resize() alone replaces the array and its dimensions, which
 * index() relies on.
 */
#include "platform/screen_model.h"

#include <cassert>

namespace quoplem {
namespace {

// A cell: its byte, its colour, and whether it was ever written.
constexpr std::uint32_t kWritten = 1u << 20;

// Bits 0-7 hold the byte, 8-12 the foreground, 13-16 the background, 20 the written mark: 'A' in 7
// on 1 gives 0x102741. The masks keep a colour out of its neighbour's bits.
std::uint32_t pack(unsigned char byte, Colour c) {
  return kWritten | byte | static_cast<std::uint32_t>(c.foreground & 31) << 8 |
         static_cast<std::uint32_t>(c.background & 15) << 13;
}

Colour colour_of(std::uint32_t packed) {
  return Colour{static_cast<std::uint8_t>((packed >> 8) & 31),
                static_cast<std::uint8_t>((packed >> 13) & 15)};
}

}  // namespace

// make_unique zeroes the array, and a zero word lacks kWritten, so every cell starts as not
// written.
ScreenModel::ScreenModel(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      cells_(std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(width_) *
                                                            static_cast<std::size_t>(height_))),
      colour_(pack(' ', Colour{})) {}

std::size_t ScreenModel::index(int row, int column) const {
  assert(row >= 1 && row <= height_ && column >= 1 && column <= width_);
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width_) +
         static_cast<std::size_t>(column - 1);
}

ScreenModel::Cell ScreenModel::cell(int row, int column) const {
  const std::uint32_t packed = cells_[index(row, column)].load(std::memory_order_relaxed);
  if ((packed & kWritten) == 0) return Cell{};
  return Cell{static_cast<unsigned char>(packed & 0xFF), colour_of(packed), true};
}

// An empty `bytes` still needs a column within the row, as index() checks it; a pending wrap must
// be resolved before the call.
void ScreenModel::put(int row, int column, std::string_view bytes, Colour colour) {
  assert(column + static_cast<int>(bytes.size()) - 1 <= width_);
  std::size_t at = index(row, column);
  for (char byte : bytes) {
    cells_[at++].store(pack(static_cast<unsigned char>(byte), colour), std::memory_order_relaxed);
  }
}

void ScreenModel::fill(Colour colour) {
  const std::uint32_t blank = pack(' ', colour);
  const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  for (std::size_t i = 0; i < count; ++i) cells_[i].store(blank, std::memory_order_relaxed);
}

void ScreenModel::scroll_up(int bottom, Colour colour) {
  const auto w = static_cast<std::size_t>(width_);
  const std::size_t last = index(bottom, 1);
  // Ascending order reads each cell before it is overwritten. With width 80 and bottom 24, cells
  // 80-1919 move to 0-1839.
  for (std::size_t i = 0; i < last; ++i) {
    cells_[i].store(cells_[i + w].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  const std::uint32_t blank = pack(' ', colour);
  for (std::size_t i = last; i < last + w; ++i) cells_[i].store(blank, std::memory_order_relaxed);
}

void ScreenModel::resize(int width, int height, int last_row) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  last_row = std::clamp(last_row, 1, height);
  Position at = position();
  // Output on row 24 with `last_row` 9 gives 15: old row 16 becomes row 1. An unknown position
  // (row 0) gives no shift.
  const int shift = std::max(at.row - last_row, 0);
  auto cells = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(width) *
                                                              static_cast<std::size_t>(height));
  const int rows = std::min(height_ - shift, last_row);
  const int columns = std::min(width_, width);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      // Computed by hand because index() still uses the old width, which the source cell needs.
      cells[static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(c - 1)]
          .store(cells_[index(r + shift, c)].load(std::memory_order_relaxed),
                 std::memory_order_relaxed);
    }
  }
  cells_ = std::move(cells);
  width_ = width;
  height_ = height;
  if (at.row > 0) set_position(Position{at.row - shift, std::min(at.column, width + 1)});
}

Position ScreenModel::position() const {
  const std::uint32_t packed = position_.load(std::memory_order_relaxed);
  return Position{static_cast<int>(packed >> 16), static_cast<int>(packed & 0xFFFF)};
}

void ScreenModel::set_position(Position at) {
  // A single store keeps row and column consistent for a hook; each must fit in 16 bits.
  position_.store(static_cast<std::uint32_t>(at.row) << 16 | static_cast<std::uint32_t>(at.column),
                  std::memory_order_relaxed);
}

Colour ScreenModel::colour() const { return colour_of(colour_.load(std::memory_order_relaxed)); }

void ScreenModel::set_colour(Colour colour) {
  colour_.store(pack(' ', colour), std::memory_order_relaxed);
}

}  // namespace quoplem
