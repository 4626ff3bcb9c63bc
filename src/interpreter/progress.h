// The live count on the terminal while a long listing is written.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "interpreter/listing_writer.h"
#include "platform/signals.h"

namespace quoplem::interpreter {

// While it lives, shows on the terminal line where the cursor stands (through
// /dev/tty, never the standard streams) how many folders and files `counts` has
// listed: from `delay` on, a few times a second, the text cut to one column less than
// the terminal's width (so it never wraps) and erase to the end of the line, always on
// the row of the first (which the terminal keeps with DECSC: after a stop and `fg`
// the count comes back there, wherever the shell left the cursor). stop() (or
// destruction) erases the line again if anything was shown, leaving the cursor in
// column 1 of that line, and so does a signal that ends the
// process meanwhile (a hook of platform/signals.h), so that no count is left behind for
// the shell. Only when `wanted` (quoplem asks for it with QUOPLEM_PROGRESS=1 when its
// output is a terminal that places the cursor) and /dev/tty can be opened; otherwise it
// does nothing at all.
class ProgressLine {
 public:
  ProgressLine(bool wanted, const ListingCounts* counts,
               std::chrono::milliseconds delay = std::chrono::milliseconds(500),
               std::chrono::milliseconds period = std::chrono::milliseconds(250));
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Ends the display; the terminal line is as it was before.
  void stop();

 private:
  void run(std::chrono::milliseconds delay, std::chrono::milliseconds period);
  static signals::Verdict erase_for_signal(int signal, const siginfo_t* info, void* line);

  const ListingCounts* counts_;
  int tty_ = -1;
  std::atomic<bool> shown_{false};  // a count stands on the terminal
  std::atomic<bool> noted_{false};  // the terminal keeps the count's row (DECSC)
  signals::Hook hook_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// Whether QUOPLEM_PROGRESS asks for the count.
bool progress_wanted();

}  // namespace quoplem::interpreter
