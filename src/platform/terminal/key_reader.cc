#include "platform/terminal/key_reader.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/terminal/deadline.h"
#include "platform/terminal/key_decoder.h"

namespace quoplem::terminal_detail {

void KeyReader::start() {
  if (fd_ >= 0 && !watching_) watching_ = watcher_.start(fd_);
}

void KeyReader::stop() {
  watcher_.stop();
  watching_ = false;
}

bool KeyReader::queue_empty() const {
  int waiting = 0;
  return fd_ < 0 || ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0;
}

// One byte more into kept_; false when none waits (or none will come).
bool KeyReader::read_byte() {
  for (;;) {
    char byte = 0;
    ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) {
      kept_.push_back(byte);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) gone_ = true;  // hang-up or error
    return false;
  }
}

bool KeyReader::wait_readable(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms < 0 ? -1 : milliseconds_until(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// The watch goes on only once nothing is left to read: input seen stays seen.
void KeyReader::after_take() {
  if (watching_ && kept_.empty() && queue_empty()) watcher_.rearm();
}

std::optional<std::string> KeyReader::take_one() {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    if (std::optional<std::string> k = take_keystroke(&kept_, false)) {
      after_take();
      return k;
    }
    if (!gone_ && read_byte()) continue;
    if (kept_.empty()) {
      after_take();
      return std::nullopt;
    }
    // A sequence begun: its rest may take a moment to come.
    if (!deadline) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    int left = milliseconds_until(*deadline);
    if (gone_ || left <= 0 || !wait_readable(left)) {
      std::optional<std::string> k = take_keystroke(&kept_, true);
      after_take();
      return k;
    }
  }
}

std::string KeyReader::poll() {
  if (fd_ < 0) return "";
  // The common case of a long scan: nothing typed, and no system call to learn it.
  if (kept_.empty() && (gone_ || (watching_ && !watcher_.input_may_wait()))) return "";
  std::optional<std::string> k = take_one();
  return k ? *k : "";
}

void KeyReader::discard() {
  if (fd_ < 0) return;
  tcflush(fd_, TCIFLUSH);
  kept_.clear();
  if (watching_) watcher_.rearm();
}

void KeyReader::wait_key() {
  if (fd_ < 0) return;
  for (;;) {
    if (take_one()) return;
    if (gone_) return;
    wait_readable(-1);
  }
}

}  // namespace quoplem::terminal_detail
