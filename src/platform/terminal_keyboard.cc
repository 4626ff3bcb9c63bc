// The terminal as the PC keyboard: bytes typed, decoded one keystroke at a time.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/input_watcher.h"
#include "platform/key_decoder.h"
#include "platform/terminal.h"
#include "platform/terminal_queries.h"

namespace quoplem {

using terminal_detail::milliseconds_until;

bool Terminal::read_available() {
  for (int reads = 0; reads < 64; ++reads) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0;
    if (!(p.revents & POLLIN)) {
      gone_ = true;  // hang-up or error
      return false;
    }
    char buffer[256];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      gone_ = true;
      return false;
    }
    typed_.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool Terminal::wait_readable(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms < 0 ? -1 : milliseconds_until(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool Terminal::input_may_wait() const { return !watcher_ || watcher_->input_may_wait(); }

// Reads what the terminal holds, if it may hold anything (`readable`: it does).
void Terminal::gather(bool readable) {
  if (gone_ || !(readable || input_may_wait())) return;
  read_available();
  // After the read, so that bytes coming in meanwhile are seen again.
  if (watcher_ && !gone_) watcher_->rearm();
}

// One keystroke: a sequence already begun may take up to about 50 ms to finish.
std::optional<std::string> Terminal::take_one(bool readable) {
  gather(readable);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    if (std::optional<std::string> k = take_keystroke(&typed_, false)) return k;
    if (typed_.empty()) return std::nullopt;
    if (!deadline) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    int left = milliseconds_until(*deadline);
    if (left <= 0 || gone_ || !wait_readable(left)) return take_keystroke(&typed_, true);
    gather(true);
    if (gone_) return take_keystroke(&typed_, true);
  }
}

std::string Terminal::poll() {
  if (fd_ < 0) return "";
  // The common case of a long scan: nothing typed, and no system call to learn it.
  if (typed_.empty() && (gone_ || !input_may_wait())) return "";
  std::optional<std::string> k = take_one();
  return k ? *k : "";
}

void Terminal::discard_typed() {
  if (fd_ < 0) return;
  tcflush(fd_, TCIFLUSH);
  typed_.clear();
  if (watcher_) watcher_->rearm();
}

void Terminal::wait_key() {
  if (fd_ < 0) return;
  for (bool readable = false;; readable = true) {
    if (take_one(readable)) return;
    if (gone_) return;
    wait_readable(-1);
  }
}

}  // namespace quoplem
