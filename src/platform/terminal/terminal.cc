#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "platform/syscalls.h"
#include "platform/terminal/position_query.h"
#include "platform/terminal/restore.h"
#include "platform/terminal/settings.h"
#include "platform/terminal/size.h"

namespace quoplem {

using namespace terminal_detail;

namespace {

// A terminal may claim any size (stty rows 30000); the model grows with the square.
constexpr int kMaxSide = 1000;

void read_limited_size(int fd, int* width, int* height) {
  read_size(fd, width, height);
  *width = std::min(*width, kMaxSide);
  *height = std::min(*height, kMaxSide);
}

}  // namespace

Terminal::Terminal(TerminalKind& kind) : kind_(kind) {
  state_.kind = &kind_;
  state_.out = &out_;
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
  out_.set_descriptor(fd);
  read_limited_size(fd, &state_.width, &state_.height);
  keys_.attach(input);
}

Terminal::~Terminal() {
  if (taken_) give_back();
  xclose(state_.input);
  xclose(state_.fd);
}

Position Terminal::answer_to_position(std::optional<Position> answer) const {
  return answer ? clamped(*answer, state_.height, state_.width) : Position{state_.height, 1};
}

Position Terminal::take_over(ScreenModel& model) {
  if (state_.fd < 0 || taken_) return Position{1, 1};
  state_.model = &model;
  signals::set_catcher(&Terminal::catch_up_with, this);
  hook_.arm(signals::kOutside | signals::kCrash | signals::kExit | signals::kStop, &on_signal,
            &state_);
  taken_ = true;
  // Nothing of the terminal's is changed, so nothing is due on a way out; the run still
  // ends as the signals ask.
  if (kind_.output_shared) return Position{1, 1};
  termios user;
  if (tcgetattr(state_.fd, &user) != 0) return Position{1, 1};
  {
    SignalsBlocked blocked(signals::handled());
    state_.user = user;
    state_.own = own_settings(user);
    state_.lent = lent_settings(user);
  }
  // TCSANOW keeps type-ahead (TCSAFLUSH would throw it away).
  tcsetattr(state_.fd, TCSANOW, &state_.own);
  state_.phase = kKeys;
  const Position unknown{state_.height, 1};
  if (!kind_.addressable) {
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
    kind_.addressable = false;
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
  state_.phase = kOwn;
  keys_.start();
}

void Terminal::catch_up_with(void* terminal, bool, bool resized) {
  auto* self = static_cast<Terminal*>(terminal);
  if (self->state_.phase == kLent) {
    self->show_under_child();
  } else {
    self->take_again(resized);
  }
}

void Terminal::show_under_child() {
  if (!taken_ || kind_.output_shared) return;
  follow_size();
  // The shell wrote over the screen while we were stopped, or the terminal moved it
  // at a resize: the model again, and the terminal as the child was handed it. A
  // count the child keeps on its row comes back there at its next write.
  if (!kind_.addressable || tcgetpgrp(state_.fd) != getpgrp()) return;
  std::string paint = repaint(state_);
  char buffer[kRestoreBytes];
  Sink restore(buffer);
  put_restore(restore, state_, state_.model->position());
  paint.append(restore.view());
  xwrite_all(state_.fd, paint.data(), paint.size());
}

void Terminal::take_again(bool resized) {
  if (!taken_ || kind_.output_shared) return;
  if (state_.away) {
    // Continued in the background, a tcsetattr would stop us again with SIGTTOU; the
    // `fg` that brings us forward continues us once more.
    if (tcgetpgrp(state_.fd) != getpgrp()) return;
    tcsetattr(state_.fd, TCSANOW, &state_.own);
    state_.away = 0;
    state_.phase = kind_.addressable ? kOwn : kKeys;
  } else if (!resized) {
    return;
  }
  // Read again after a continue too: a resize while stopped may have been noted before.
  follow_size();
  // The shell wrote over the screen meanwhile, or the terminal changed it to its new
  // size (one that grows moves its text down and brings old rows in above it). A screen
  // without sequences is left as it is; only the settings came back.
  if (state_.phase != kOwn) return;
  out_.drop();  // the model has all of it
  const std::string paint = repaint(state_);
  xwrite_all(state_.fd, paint.data(), paint.size());
  encoder_.forget();
}

void Terminal::follow_size() {
  int width = state_.width;
  int height = state_.height;
  read_limited_size(state_.fd, &width, &height);
  if (width == state_.width && height == state_.height) return;
  // The restore hook reads both.
  SignalsBlocked blocked(signals::handled());
  state_.width = width;
  state_.height = height;
  // The model is at least 1 by 2, so that the window has a row.
  const int rows = std::max(height, 2);
  state_.model->resize(width, rows, rows - 1);
}

void Terminal::flush() {
  signals::catch_up();
  out_.write_out();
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
      out.append(glyph(kind_, b));
    }
  }
  return out;
}

void Terminal::cells_changed(int row, int column, int count) {
  if (!shows() || row < 1 || row > state_.height || column < 1 || column > state_.width ||
      count < 1) {
    return;
  }
  encoder_.cells(row, column, std::min(count, state_.width - column + 1));
}

void Terminal::cleared() {
  if (shows()) encoder_.clear(normal(state_.model->cell(1, 1).colour));
}

void Terminal::scrolled_up(int bottom) {
  if (!shows() || bottom < 1 || bottom > state_.height) return;
  encoder_.scroll_up(bottom, normal(state_.model->cell(bottom, 1).colour));
}

void Terminal::bell() {
  if (shows()) encoder_.bell();
}

void Terminal::hand_over() {
  if (!taken_) return;
  // Ctrl-C and Ctrl-\ belong to the child now, before the settings give them to it.
  state_.lent_key = 0;
  lent_hook_.arm(signals::kOutside, &on_lent_key, &state_);
  signals::catch_up();
  if (state_.phase != kOwn && state_.phase != kKeys) return;
  keys_.stop();  // the child's input is its own
  if (state_.phase == kOwn) encoder_.restore(state_.model->position());
  out_.write_out();
  tcsetattr(state_.fd, TCSANOW, &state_.lent);
  state_.phase = kLent;
}

Position Terminal::take_back() {
  if (!taken_) return Position{1, 1};
  if (state_.phase != kLent) {  // never handed over, or nothing of the terminal's taken
    lent_hook_.disarm();
    return kind_.output_shared ? Position{1, 1} : state_.model->position();
  }
  // Where hand_over() left the cursor: nothing is written while the child runs.
  const Position handed = state_.model->position();
  termios now;
  if (tcgetattr(state_.fd, &now) != 0) now = state_.lent;
  {
    // Whatever the child changed is the user's setting from now on.
    SignalsBlocked blocked(signals::handled());
    state_.user = adopted_settings(state_.user, state_.lent, now);
    state_.own = own_settings(state_.user);
    state_.lent = lent_settings(state_.user);
  }
  tcsetattr(state_.fd, TCSANOW, &state_.own);
  state_.phase = kKeys;
  // A key the terminal sent before the settings above took it has been taken by now;
  // from here on Ctrl-C is a key like any other.
  lent_hook_.disarm();
  if (!kind_.addressable) {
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

void Terminal::give_back() {
  if (!taken_) return;
  signals::catch_up();
  if (!kind_.output_shared) {
    keys_.stop();
    if (state_.phase == kOwn) encoder_.restore(state_.model->position());
    out_.write_out();
    // Away in the background the user's settings are in force already.
    if (state_.phase != kFree) tcsetattr(state_.fd, TCSANOW, &state_.user);
    state_.phase = kFree;
  }
  lent_hook_.disarm();
  hook_.disarm();
  signals::set_catcher(nullptr, nullptr);
  state_.model = nullptr;
  taken_ = false;
}

std::string Terminal::poll() {
  if (!taken_ || kind_.output_shared) return "";
  signals::catch_up();
  return keys_.poll();
}

void Terminal::discard_typed() {
  if (!taken_ || kind_.output_shared) return;
  keys_.discard();
}

void Terminal::wait_key() {
  if (!taken_ || kind_.output_shared) return;
  signals::catch_up();
  while (!keys_.wait_key()) signals::catch_up();
}

}  // namespace quoplem
