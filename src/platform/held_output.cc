#include "platform/held_output.h"

#include <cerrno>
#include <cstring>

#include "platform/signals.h"
#include "platform/syscalls.h"

namespace quoplem {

static_assert(std::atomic<std::size_t>::is_always_lock_free);

HeldOutput::HeldOutput(int fd)
    : fd_(fd), bytes_(std::make_unique_for_overwrite<char[]>(kCapacity)) {}

bool HeldOutput::write(const char* bytes, std::size_t size) {
  if (fd_ < 0 || size == 0) return true;
  writing_.store(true);
  const bool written = xwrite_all(fd_, bytes, size);
  const int error = errno;
  last_written_.store(bytes[size - 1]);
  writing_.store(false);
  if (holding_.load()) signals::end_deferred();  // the end that came meanwhile, now
  if (!written) {
    int expected = 0;
    refused_.compare_exchange_strong(expected, error != 0 ? error : EIO);
  }
  return written;
}

void HeldOutput::add(std::string_view bytes) {
  std::size_t end = end_.load();
  if (bytes.size() > kCapacity - end) {
    write_out();
    end = 0;
    if (bytes.size() > kCapacity) {
      write(bytes.data(), bytes.size());
      return;
    }
  }
  std::memcpy(bytes_.get() + end, bytes.data(), bytes.size());
  end_.store(end + bytes.size());
}

bool HeldOutput::write_out() {
  // The common case of a flush between lines that printed nothing: no store at all.
  if (end_.load() == 0) return true;
  const std::size_t from = taken_.load();
  const std::size_t to = end_.load();
  bool written = true;
  if (from < to) {
    // Taken before the write: a hook that comes meanwhile leaves these bytes to it.
    taken_.store(to);
    written = write(bytes_.get() + from, to - from);
  }
  drop();
  return written;
}

void HeldOutput::drop() {
  // In this order, so that a hook between the two sees nothing to write.
  end_.store(0);
  taken_.store(0);
}

void HeldOutput::write_for_signal() {
  const std::size_t from = taken_.load();
  const std::size_t to = end_.load();
  if (from >= to || fd_ < 0) return;
  taken_.store(to);
  xwrite_all(fd_, bytes_.get() + from, to - from);
  last_written_.store(bytes_[to - 1]);
}

bool HeldOutput::hold_until_written() { return writing_.load() && !holding_.exchange(true); }

void HeldOutput::write_line_for_signal(std::string_view line_end) {
  write_for_signal();
  if (fd_ < 0 || line_end.empty() || last_written_.load() == line_end.back()) return;
  xwrite_all(fd_, line_end.data(), line_end.size());
  last_written_.store(line_end.back());
}

}  // namespace quoplem
