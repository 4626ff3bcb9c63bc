#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/sys.h"
#include "platform/terminal/environment.h"
#include "platform/terminal/position_query.h"
#include "platform/terminal/restore.h"
#include "platform/terminal/settings.h"
#include "platform/terminal/size.h"

namespace quoplem {

using namespace terminal_detail;

bool fd_is_console(int fd) {
  if (!isatty(fd)) return false;
  pid_t session = tcgetsid(fd);
  return session >= 0 && session == getsid(0);
}

namespace {

// A terminal may claim any size (stty rows 30000); the mirror grows with the square.
constexpr int kMaxSide = 1000;

// A pipe's or socket's reader may write on the terminal meanwhile (and a pager takes
// it); a file or a device has no one behind it.
bool output_is_shared() {
  struct stat s {};
  return fstat(STDOUT_FILENO, &s) == 0 && (S_ISFIFO(s.st_mode) || S_ISSOCK(s.st_mode));
}

}  // namespace

Terminal::Terminal() {
  state_.look = Look{.glyphs = &locale_glyphs(), .colour = colour_wanted()};
  state_.addressable = term_can_address();
  int fd = xopenat(AT_FDCWD, "/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return;  // no controlling terminal (ENXIO)
  termios t;
  // Keys are read from a description of their own that never blocks; the one that is
  // written to blocks as the terminal needs.
  int input =
      tcgetattr(fd, &t) == 0 ? xopenat(AT_FDCWD, "/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK) : -1;
  if (input < 0) {
    xclose(fd);
    return;
  }
  state_.fd = fd;
  state_.input = input;
  read_size(fd, &state_.width, &state_.height);
  if (state_.width > kMaxSide) state_.width = kMaxSide;
  if (state_.height > kMaxSide) state_.height = kMaxSide;
  keys_.attach(input);
}

Terminal::~Terminal() {
  if (taken_) give_back(Position{state_.out_row, state_.out_column});
  xclose(state_.input);
  xclose(state_.fd);
}

// Outside any handler, as they must not allocate; std::bad_alloc leaves the terminal
// as it was.
void Terminal::make_mirror() {
  if (cells_) return;
  cells_ = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(state_.width) *
                                                          static_cast<std::size_t>(state_.height));
  // Touched only by a repaint.
  paint_ = std::make_unique_for_overwrite<char[]>(paint_bytes(state_.width, state_.height));
  state_.cells = cells_.get();
  state_.paint = paint_.get();
}

Position Terminal::answer_to_position(std::optional<Position> answer) const {
  return answer ? clamped(*answer, state_.height, state_.width) : Position{state_.height, 1};
}

void Terminal::note_output(int row, int column) {
  state_.out_row = row;
  state_.out_column = column;
}

Position Terminal::take_over() {
  if (state_.fd < 0 || taken_) return Position{1, 1};
  state_.shared = output_is_shared();
  if (state_.shared) {
    // Nothing of the terminal's is changed, so nothing is due on a way out; the
    // handlers still end the run as the signals ask.
    own_signals(&state_);
    taken_ = true;
    return Position{1, 1};
  }
  if (state_.addressable) make_mirror();
  termios user;
  if (tcgetattr(state_.fd, &user) != 0) return Position{1, 1};
  {
    HandlersHeld held;
    state_.user = user;
    state_.own = own_settings(user);
    state_.lent = lent_settings(user);
  }
  own_signals(&state_);
  // TCSANOW keeps type-ahead (TCSAFLUSH would throw it away).
  tcsetattr(state_.fd, TCSANOW, &state_.own);
  state_.phase = kOwn;
  taken_ = true;
  const Position unknown{state_.height, 1};
  if (!state_.addressable) {
    note_output(unknown.row, unknown.column);
    keys_.start();
    return unknown;
  }
  // Only now, without line editing, does a line typed ahead count as waiting.
  if (!keys_.queue_empty()) {
    take_terminal(Position{0, 1});
    return unknown;
  }
  std::string typed;
  std::optional<Position> answer = query_position(state_.fd, state_.input, &typed);
  keys_.keep(typed);
  if (!answer) {
    // Asked once, without an answer: nothing more is asked or sent, and no repaint.
    state_.addressable = 0;
    note_output(unknown.row, unknown.column);
    keys_.start();
    return unknown;
  }
  Position at = answer_to_position(answer);
  take_terminal(at);
  return at;
}

// The setup after a position query: before it, the region would make every answer 1;1.
// Row 0: where the cursor stands is not known, and it stays there.
void Terminal::take_terminal(Position at) {
  encoder_.setup(at);
  {
    HandlersHeld held;
    note_output(at.row, at.column);
    state_.flushed_row = 0;
    state_.flushed_pen = -1;
  }
  keys_.start();
}

void Terminal::flush() {
  if (state_.fd < 0 || encoder_.pending().empty()) {
    encoder_.sent();
    return;
  }
  // A repaint after a stop must not land inside this write.
  HandlersHeld held(HandlersHeld::kStopOnly);
  if (taken_ && state_.away) {
    // Stopped and continued in the background: the repaint on return shows the cells.
    encoder_.forget();
    state_.flushed_row = 0;
    state_.flushed_pen = -1;
  } else {
    xwrite_all(state_.fd, encoder_.pending().data(), encoder_.pending().size());
    if (taken_) {
      state_.flushed_row = encoder_.cursor_known() ? encoder_.cursor().row : 0;
      state_.flushed_column = encoder_.cursor().column;
      state_.flushed_pen = static_cast<sig_atomic_t>(encoder_.pen());
    }
  }
  encoder_.sent();
}

std::string Terminal::plain_text(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size());
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    // The line ends and tabs of the plain form; every other byte is a glyph.
    if (b == '\r' || b == '\n' || b == '\t') {
      out.push_back(byte);
    } else {
      out.append(glyph(state_.look, b));
    }
  }
  return out;
}

void Terminal::write_cells(int row, int column, std::string_view bytes, Colour colour) {
  if (!taken_ || state_.shared || !state_.addressable || row < 1 || row > state_.height ||
      column < 1 || column > state_.width)
    return;
  bytes = bytes.substr(
      0, static_cast<std::size_t>(state_.width) - static_cast<std::size_t>(column) + 1);
  if (bytes.empty()) return;
  colour = normal(colour);
  encoder_.cells(row, column, bytes, colour);
  std::size_t i = cell_index(row, column, state_.width);
  for (char byte : bytes) {
    cells_[i++].store(pack_cell(static_cast<unsigned char>(byte), colour),
                      std::memory_order_relaxed);
  }
  note_output(row, column + static_cast<int>(bytes.size()));
}

void Terminal::clear(Colour colour) {
  if (!taken_ || state_.shared || !state_.addressable) return;
  colour = normal(colour);
  encoder_.clear(colour);
  const std::size_t count =
      static_cast<std::size_t>(state_.width) * static_cast<std::size_t>(state_.height);
  for (std::size_t i = 0; i < count; ++i)
    cells_[i].store(pack_cell(' ', colour), std::memory_order_relaxed);
  note_output(1, 1);
}

void Terminal::scroll_up(int bottom, Colour colour) {
  if (!taken_ || state_.shared || !state_.addressable || bottom < 1 || bottom > state_.height)
    return;
  colour = normal(colour);
  const auto w = static_cast<std::size_t>(state_.width);
  for (std::size_t i = 0; i + w < static_cast<std::size_t>(bottom) * w; ++i) {
    cells_[i].store(cells_[i + w].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  for (std::size_t i = static_cast<std::size_t>(bottom - 1) * w;
       i < static_cast<std::size_t>(bottom) * w; ++i) {
    cells_[i].store(pack_cell(' ', colour), std::memory_order_relaxed);
  }
  encoder_.scroll_up(bottom, colour);
  note_output(bottom, 1);
}

void Terminal::bell() {
  if (!taken_ || state_.shared || !state_.addressable) return;
  encoder_.bell();
}

void Terminal::hand_over(Position at) {
  if (!taken_) return;
  if (state_.shared) {
    lend_interrupt_keys();
    return;
  }
  if (state_.phase != kOwn) return;
  keys_.stop();  // the child's input is its own
  at = clamped(at, state_.height, state_.width);
  // Ctrl-C and Ctrl-\ belong to the child now; ignore them before ISIG comes back.
  // Ctrl-Z stops us together with the child, with no raw re-entry on the way back.
  lend_interrupt_keys();
  note_output(at.row, at.column);
  if (state_.addressable) encoder_.restore(at, state_.cells);
  flush();
  tcsetattr(state_.fd, TCSANOW, &state_.lent);
  state_.phase = kLent;
}

Position Terminal::take_back() {
  if (!taken_) return Position{1, 1};
  if (state_.shared) {
    reclaim_interrupt_keys();
    return Position{1, 1};
  }
  if (state_.phase == kOwn) {  // never handed over
    return state_.out_row > 0 ? Position{state_.out_row, state_.out_column}
                              : Position{state_.height, 1};
  }
  // Where hand_over() left the cursor: nothing is written while the child runs.
  const Position handed{state_.out_row, state_.out_column};
  termios now;
  if (tcgetattr(state_.fd, &now) != 0) now = state_.lent;
  {
    // Whatever the child changed is the user's setting from now on.
    HandlersHeld held;
    state_.user = adopted_settings(state_.user, state_.lent, now);
    state_.own = own_settings(state_.user);
    state_.lent = lent_settings(state_.user);
  }
  tcsetattr(state_.fd, TCSANOW, &state_.own);
  state_.phase = kOwn;
  reclaim_interrupt_keys();
  if (!state_.addressable) {
    keys_.start();
    return handed;
  }
  Position at = handed;
  if (keys_.queue_empty()) {
    std::string typed;
    std::optional<Position> answer = query_position(state_.fd, state_.input, &typed);
    keys_.keep(typed);
    at = answer_to_position(answer);
    // A terminal that reports a pending wrap as the last column, where the wrap was
    // handed over pending and the child wrote nothing.
    if (handed.column > state_.width && answer && *answer == Position{handed.row, state_.width})
      at = handed;
  }
  take_terminal(at);
  return at;
}

void Terminal::give_back(Position at) {
  if (!taken_) return;
  if (!state_.shared) {
    keys_.stop();
    // Row 0: where the cursor stands is not known; it stays there.
    if (at.row != 0) at = clamped(at, state_.height, state_.width);
    note_output(at.row, at.column);
    if (state_.addressable && state_.phase == kOwn) encoder_.restore(at, state_.cells);
    flush();
    tcsetattr(state_.fd, TCSANOW, &state_.user);
    state_.phase = kFree;
  }
  release_signals();
  taken_ = false;
}

std::string Terminal::poll() {
  if (!taken_ || state_.shared) return "";
  return keys_.poll();
}

void Terminal::discard_typed() {
  if (!taken_ || state_.shared) return;
  keys_.discard();
}

void Terminal::wait_key() {
  if (!taken_ || state_.shared) return;
  keys_.wait_key();
}

}  // namespace quoplem
