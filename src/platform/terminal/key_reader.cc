#include "platform/terminal/key_reader.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>

#include "platform/syscalls.h"
#include "platform/terminal/key_decoder.h"

namespace quoplem::terminal_detail {

void KeyReader::start() {
  if (fd_ >= 0) watcher_.start(fd_, !kept_.empty());
}

void KeyReader::stop() { watcher_.stop(); }

bool KeyReader::queue_empty() const {
  int waiting = 0;
  return fd_ < 0 || ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0;
}

ByteRead KeyReader::read_byte(int timeout_ms, bool until_signal) {
  char byte = 0;
  const ByteRead read = xread_byte(fd_, &byte, timeout_ms, until_signal);
  if (read == ByteRead::kByte) kept_.push_back(byte);
  if (read == ByteRead::kEnded) gone_ = true;  // hang-up or error
  return read;
}

// The watch goes on only once nothing is left to read: input seen stays seen.
void KeyReader::after_take() {
  if (watcher_.watching() && kept_.empty() && queue_empty()) watcher_.rearm();
}

std::optional<std::string> KeyReader::take_one() {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    if (std::optional<std::string> k = take_keystroke(&kept_, false)) {
      after_take();
      return k;
    }
    // A sequence begun: its rest may take a moment to come.
    int wait = 0;
    if (!kept_.empty()) {
      if (!deadline) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      wait = milliseconds_until(*deadline);
    }
    if (!gone_ && read_byte(wait) == ByteRead::kByte) continue;
    std::optional<std::string> k = kept_.empty() ? std::nullopt : take_keystroke(&kept_, true);
    after_take();
    return k;
  }
}

std::string KeyReader::poll() {
  if (fd_ < 0) return "";
  // The common case of a long scan: nothing typed, and no system call to learn it
  // (without a watching thread input may always wait).
  if (kept_.empty() && (gone_ || !watcher_.input_may_wait())) return "";
  std::optional<std::string> k = take_one();
  return k ? *k : "";
}

void KeyReader::discard() {
  if (fd_ < 0) return;
  tcflush(fd_, TCIFLUSH);
  kept_.clear();
  if (watcher_.watching()) watcher_.rearm();
}

bool KeyReader::wait_key() {
  if (fd_ < 0) return true;
  while (!take_one() && !gone_) {
    if (read_byte(-1, true) == ByteRead::kInterrupted) return false;
  }
  return true;
}

}  // namespace quoplem::terminal_detail
