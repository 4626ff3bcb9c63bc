// Output held for one descriptor until it is written out in one write(2): gathered by
// the main thread, written by it at a line's end and before it waits for anything, and
// by a signal hook when a signal ends the process meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

namespace quoplem {

class HeldOutput {
 public:
  static constexpr std::size_t kCapacity = std::size_t{64} * 1024;

  // -1: nowhere; what is added is dropped at write_out().
  explicit HeldOutput(int fd = -1);
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  void set_descriptor(int fd) { fd_ = fd; }

  // Holds `bytes`; what is held goes out first when they do not fit, and bytes that do
  // not fit in the whole buffer then go out on their own.
  void add(std::string_view bytes);
  bool empty() const { return end_.load() == 0; }

  // Writes everything held in one write (going on after interruptions and short
  // writes). False with errno when the system refuses; the bytes are dropped then.
  bool write_out();
  // Forgets what is held.
  void drop();

  // For a signal hook (async-signal-safe): writes what is held and the main thread has
  // not begun to write.
  void write_for_signal();

  // The errno of the first write the system refused, in part or whole; 0 for none.
  int refused() const { return refused_.load(); }

  // For a hook of a signal that ends the process (async-signal-safe), while the main
  // thread may be writing out: true when it is, the first time, and the hook then holds
  // the signal (signals::Verdict::kDefer) until that write is done, which releases it
  // (signals::end_deferred()). A write interrupted by the signal goes on, so that no line is
  // cut where the system stopped it; a second signal meanwhile gets false.
  bool hold_until_written();
  // As write_for_signal(), then `line_end` when what went out last does not end with
  // its last byte (a line left open).
  void write_line_for_signal(std::string_view line_end);

 private:
  bool write(const char* bytes, std::size_t size);

  int fd_;
  std::unique_ptr<char[]> bytes_;
  // Held up to end_; taken_ marks what the main thread has begun to write (or a hook
  // has written), so that no byte goes out twice.
  std::atomic<std::size_t> end_{0};
  std::atomic<std::size_t> taken_{0};
  std::atomic<int> refused_{0};
  // The main thread's write, and a signal held until it is done.
  std::atomic<bool> writing_{false};
  std::atomic<bool> holding_{false};
  std::atomic<char> last_written_{'\n'};  // no output yet: no line open
};

}  // namespace quoplem
