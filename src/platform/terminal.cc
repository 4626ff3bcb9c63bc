#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/cp437.h"
#include "platform/input_watcher.h"
#include "platform/terminal_encoding.h"
#include "platform/terminal_queries.h"
#include "platform/terminal_restore.h"
#include "platform/write_all.h"

namespace quoplem {

using namespace terminal_detail;

bool fd_is_console(int fd) {
  if (!isatty(fd)) return false;
  pid_t session = tcgetsid(fd);
  return session >= 0 && session == getsid(0);
}

namespace {

termios make_raw(const termios& user) {
  termios t = user;
  t.c_lflag &=
      ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);  // Ctrl-C etc. arrive as bytes
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);  // Enter stays 13
  t.c_cc[VMIN] = 0;  // read() returns at once
  t.c_cc[VTIME] = 0;
  return t;  // c_oflag untouched: "\n" still goes out as "\r\n"
}

// Terminals that can place the cursor; a dumb one only takes lines.
bool term_can_address() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && strcmp(term, "dumb") != 0;
}

Position clamp(Position at, int width, int height) {
  at.row = at.row < 1 ? 1 : at.row > height ? height : at.row;
  at.column = at.column < 1 ? 1 : at.column > width + 1 ? width + 1 : at.column;
  return at;
}

// A terminal may claim any size (stty rows 30000); the mirror grows with the square.
constexpr int kMaxSide = 1000;

}  // namespace

Terminal::Terminal() {
  use_glyphs(locale_glyphs());
  use_colour(!colour_asked_off());
  addressable_ = term_can_address();
  fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return;  // no controlling terminal (ENXIO)
  termios t;
  if (tcgetattr(fd_, &t) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  read_size(fd_, &width_, &height_);
  if (width_ > kMaxSide) width_ = kMaxSide;
  if (height_ > kMaxSide) height_ = kMaxSide;
}

// Outside any handler, as they must not allocate; std::bad_alloc leaves the terminal
// as it was.
void Terminal::make_mirror() {
  if (!watcher_) watcher_ = std::make_unique<InputWatcher>();
  if (cells_) return;
  cells_ = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(width_) *
                                                          static_cast<std::size_t>(height_));
  // Touched only by a repaint.
  paint_ = std::make_unique_for_overwrite<char[]>(paint_bytes(width_, height_));
}

Terminal::~Terminal() {
  if (taken_) give_back(Position{g.out_row, g.out_column});
  if (fd_ >= 0) ::close(fd_);
}

Position Terminal::take_over() {
  if (fd_ < 0 || g.fd >= 0) return Position{1, 1};
  make_mirror();
  if (tcgetattr(fd_, &g.user) != 0) return Position{1, 1};
  g.raw = make_raw(g.user);
  g.fd = fd_;
  g.width = width_;
  g.height = height_;
  g.cells = cells_.get();
  g.paint = paint_.get();
  g.away = 0;
  own_signals();
  // TCSANOW keeps type-ahead (TCSAFLUSH would throw it away).
  tcsetattr(fd_, TCSANOW, &g.raw);
  g.in_force = 1;
  taken_ = true;
  others_write_ = !fd_is_console(STDOUT_FILENO);
  g.restore = others_write_ ? kRestoreInPlace : kRestoreFull;
  std::optional<Position> answer;
  if (addressable_) answer = query_position();
  Position at = answer_to_position(answer);
  if (!answer) {
    // Asked once, without an answer: nothing more is asked or sent, and no repaint.
    addressable_ = false;
    g.paint = nullptr;
    g.restore = kRestoreSettingsOnly;
    g.out_row = at.row;
    g.out_column = at.column;
    return at;
  }
  take_terminal(at);
  watcher_->start(fd_);
  return at;
}

// The setup after a position query: before it, the region would make every answer 1;1.
void Terminal::take_terminal(const Position& at) {
  char buffer[64];
  Sink s(buffer);
  put_setup(s, height_);
  // DECSTBM homed the cursor.
  const int column = at.column > width_ ? width_ : at.column;
  put_cup(s, at.row, column);
  out_.append(s.data(), s.size());
  cursor_ = Position{at.row, column};
  cursor_known_ = at.column <= width_;
  pen_known_ = false;
  g.out_row = at.row;
  g.out_column = at.column;
  g.flushed_row = 0;
  g.flushed_pen = -1;
}

void Terminal::flush() {
  if (fd_ < 0 || out_.empty()) {
    out_.clear();
    return;
  }
  // A repaint after a stop must not land inside this write.
  sigset_t block, before;
  sigemptyset(&block);
  sigaddset(&block, SIGTSTP);
  sigaddset(&block, SIGCONT);
  sigprocmask(SIG_BLOCK, &block, &before);
  if (taken_ && g.away) {
    // Stopped and continued in the background: the repaint on return shows the cells.
    cursor_known_ = false;
    pen_known_ = false;
    g.flushed_row = 0;
    g.flushed_pen = -1;
  } else {
    write_all(fd_, out_.data(), out_.size());
    if (taken_) {
      g.flushed_row = cursor_known_ ? cursor_.row : 0;
      g.flushed_column = cursor_.column;
      g.flushed_pen = pen_known_ ? static_cast<sig_atomic_t>(pack_colour(pen_)) : -1;
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  out_.clear();
}

void Terminal::append_restore(Position at) {
  if (!addressable_) return;
  char buffer[kRestoreBytes > kRestoreInPlaceBytes ? kRestoreBytes : kRestoreInPlaceBytes];
  Sink s(buffer);
  if (others_write_) {
    put_restore_in_place(s);
  } else {
    put_restore(s, at, width_, cells_.get());
  }
  out_.append(s.data(), s.size());
  cursor_known_ = false;
  pen_known_ = false;
}

void Terminal::hand_over(Position at) {
  if (fd_ < 0 || !taken_ || !g.in_force) return;
  watcher_->stop();  // the child's input is its own
  at = clamp(at, width_, height_);
  // Ctrl-C and Ctrl-\ belong to the child now; ignore them before ISIG comes back.
  // Ctrl-Z stops us together with the child, with no raw re-entry on the way back.
  lend_interrupt_keys();
  g.out_row = at.row;
  g.out_column = at.column;
  append_restore(at);
  flush();
  tcsetattr(fd_, TCSANOW, &g.user);
  g.in_force = 0;
  handed_pending_.reset();
  if (at.column > width_ && !others_write_) handed_pending_ = at;
}

Position Terminal::take_back() {
  if (fd_ < 0 || !taken_) return Position{1, 1};
  if (g.in_force) return Position{g.out_row, g.out_column};  // never handed over
  // Whatever the child left is the user's setting from now on.
  tcgetattr(fd_, &g.user);
  g.raw = make_raw(g.user);
  tcsetattr(fd_, TCSANOW, &g.raw);
  g.in_force = 1;
  reclaim_interrupt_keys();
  if (!addressable_) return Position{g.out_row, g.out_column};
  std::optional<Position> answer = query_position();
  Position at = answer_to_position(answer);
  // A terminal that reports a pending wrap as the last column, where the wrap was
  // handed over pending and the child wrote nothing.
  if (handed_pending_ && answer && *answer == Position{handed_pending_->row, width_})
    at = *handed_pending_;
  handed_pending_.reset();
  take_terminal(at);
  watcher_->start(fd_);
  return at;
}

void Terminal::give_back(Position at) {
  if (fd_ < 0 || !taken_) return;
  watcher_->stop();
  at = clamp(at, width_, height_);
  g.out_row = at.row;
  g.out_column = at.column;
  append_restore(at);
  flush();
  tcsetattr(fd_, TCSANOW, &g.user);
  g.in_force = 0;
  release_signals();
  g.fd = -1;
  g.cells = nullptr;
  g.paint = nullptr;
  taken_ = false;
  handed_pending_.reset();
}

}  // namespace quoplem
