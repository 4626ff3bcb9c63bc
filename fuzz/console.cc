// The console over a memory screen of every size from 1 by 1, fed any texts and steps:
// the output position stays in the text window, no cell of the last row is written
// (clears aside), scrolling stays in the window, also after a resize, every call ends (writes no
// more cells than its text can ask for), and by a line's end everything is out.
#include "console/console.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>

#include "base/failure.h"
#include "check.h"
#include "support/fakes.h"
#include "support/memory_screen.h"

namespace {

using namespace quoplem;
using test_support::MemoryScreen;
using test_support::RecordingStreams;

// The memory screen, watched: the rows written and scrolled must lie in the window.
class WatchedScreen : public MemoryScreen {
 public:
  using MemoryScreen::MemoryScreen;
  // The last row the console may write: the screen's own last row lies outside the
  // window, unless the screen has a single row, which the console takes as two.
  int last_writable() const { return height() > 1 ? height() - 1 : 1; }

  void cells_changed(int row, int column, int count) override {
    FUZZ_CHECK(row >= 1 && row <= last_writable());
    FUZZ_CHECK(column >= 1 && count >= 1 && column + count - 1 <= width());
    // A call that writes without end runs out of its cells here rather than hangs.
    cells_left -= count;
    FUZZ_CHECK(cells_left >= 0);
    MemoryScreen::cells_changed(row, column, count);
  }
  // Each byte of a text writes at most a tab's worth of cells: to its stop on the next
  // row at the farthest.
  void allow(std::size_t bytes) { cells_left = static_cast<long>(bytes) * (width() + 8); }
  void scrolled_up(int bottom) override {
    FUZZ_CHECK(bottom >= 1 && bottom <= last_writable());
    MemoryScreen::scrolled_up(bottom);
  }
  long cells_left = 0;
};

void check_position(const Console& console) {
  const Position p = console.position();
  FUZZ_CHECK(p.row >= 1 && p.row <= console.last_window_row());
  FUZZ_CHECK(p.column >= 1 && p.column <= console.screen_width() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  int width = input.ConsumeIntegralInRange(1, 200);
  int height = input.ConsumeIntegralInRange(1, 60);
  const bool to_terminal = input.ConsumeBool();
  WatchedScreen screen(width, height);
  screen.set_cursor(Position{input.ConsumeIntegralInRange(-2, height + 2),
                             input.ConsumeIntegralInRange(-2, width + 3)});
  RecordingStreams streams;
  const TerminalKind kind{.input_is_console = true, .output_is_console = to_terminal};
  Console console(screen, streams, kind);
  console.take_over();
  check_position(console);

  // The last row as the clears leave it; no print may change it.
  auto last_row = [&] {
    std::string row;
    for (int c = 1; c <= width; ++c) row.push_back(static_cast<char>(screen.cell(height, c).byte));
    return row;
  };
  std::string last = last_row();
  int steps = 0;
  while (input.remaining_bytes() > 0 && steps++ < 64) {
    switch (input.ConsumeIntegralInRange(0, 8)) {
      case 0:
        console.clear_screen();
        FUZZ_CHECK(console.position() == (Position{1, 1}));
        last = last_row();
        break;
      case 1: {
        const int colour = input.ConsumeIntegralInRange(-1, 32);
        try {
          console.set_foreground(colour, Site{});
          FUZZ_CHECK(colour >= 0 && colour <= 31 && console.colour().foreground == colour);
        } catch (const Failure& failure) {
          FUZZ_CHECK((colour < 0 || colour > 31) && failure.message == msg::kIllegalFunctionCall);
        }
        break;
      }
      case 2:
      case 3: {
        std::string text = input.ConsumeRandomLengthString(300);
        screen.allow(text.size());
        const Position before = console.position();
        if (input.ConsumeBool()) {
          console.print_text(text);
          if (text.empty()) FUZZ_CHECK(console.position() == before);
        } else {
          console.print_line(text);
          FUZZ_CHECK(screen.all_sent() && streams.held.empty());
        }
        // A form feed clears the screen, and with it the last row.
        if (text.find('\f') != std::string::npos) last = last_row();
        break;
      }
      case 4: {
        console.hand_over();
        screen.set_cursor(Position{input.ConsumeIntegralInRange(-2, height + 2),
                                   input.ConsumeIntegralInRange(-2, width + 3)});
        console.take_back();
        break;
      }
      case 5: {
        std::string text = input.ConsumeRandomLengthString(100);
        screen.allow(text.size());
        console.report_text(text);
        break;
      }
      case 6:
        console.report_line_end();
        FUZZ_CHECK(screen.all_sent() && streams.held.empty());
        break;
      case 7: {
        // Resized, as noticed at a flush: the model takes the size, the last row blank.
        width = input.ConsumeIntegralInRange(1, 200);
        height = input.ConsumeIntegralInRange(1, 60);
        screen.resize(width, height);
        console.flush();
        FUZZ_CHECK(console.screen_width() == width &&
                   console.screen_height() == std::max(height, 2));
        last = last_row();
        if (height > 1) FUZZ_CHECK(last == std::string(static_cast<std::size_t>(width), ' '));
        break;
      }
      default:
        console.give_back();
        console.take_over();
        break;
    }
    check_position(console);
    if (height > 1) FUZZ_CHECK(last_row() == last);
  }
  // Printed text never reaches standard output while the screen is the console.
  if (to_terminal) FUZZ_CHECK(streams.out.empty());
  return 0;
}
