#include "interpreter/progress.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/syscalls.h"

namespace quoplem::interpreter {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free);

// The bytes of one count. The first notes the count's row (DECSC, at column 1) and
// each later one goes back to it (DECRC): a shell that wrote meanwhile (a stop and
// `fg`) moved the cursor, and the count stays where it stood.
std::string count_bytes(std::string_view text, bool first) {
  std::string line = first ? "\r\0337" : "\0338";  // CR and DECSC, or DECRC
  line.append(text);
  line += "\033[K";  // EL: erase to the end of the line
  return line;
}

// The count erased, the cursor at column 1 of its row (where it stands when the row
// was never noted). Async-signal-safe.
std::string_view erase_bytes(bool noted) { return noted ? "\0338\033[K" : "\r\033[K"; }

}  // namespace

bool progress_wanted() {
  const char* value = std::getenv("QUOPLEM_PROGRESS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

ProgressLine::ProgressLine(bool wanted, const ListingCounts* counts,
                           std::chrono::milliseconds delay, std::chrono::milliseconds period)
    : counts_(counts) {
  if (!wanted) return;
  tty_ = xopenat(AT_FDCWD, "/dev/tty", O_WRONLY | O_NOCTTY);
  if (tty_ < 0) return;
  hook_.arm(signals::kOutside | signals::kCrash, &ProgressLine::erase_for_signal, this);
  // Every signal held off in the thread: the hooks run on the one that arms them.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    thread_ = std::thread([this, delay, period] { run(delay, period); });
  } catch (const std::system_error&) {
    hook_.disarm();
    xclose(tty_);  // no count is no harm
    tty_ = -1;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  if (shown_.exchange(false)) {
    const std::string_view erase = erase_bytes(noted_.load());
    xwrite_all(tty_, erase.data(), erase.size());
  }
  hook_.disarm();
  xclose(tty_);
  tty_ = -1;
}

namespace {

// Asked at each update, so a terminal resized meanwhile is followed.
std::size_t columns_of(int tty) {
  winsize size{};
  if (ioctl(tty, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

void ProgressLine::run(std::chrono::milliseconds delay, std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  if (wake_.wait_for(lock, delay, [this] { return stopping_; })) return;
  do {
    char text[64];
    int n = std::snprintf(text, sizeof text, "  %llu folders, %llu files listed",
                          static_cast<unsigned long long>(counts_->folders.load()),
                          static_cast<unsigned long long>(counts_->files.load()));
    if (n <= 0) continue;
    // Never into the last column: the cursor would wait there to wrap, and a line that
    // wraps is no longer taken back by CR and EL.
    std::size_t room = columns_of(tty_) - 1;
    const bool first = !noted_.load();
    const std::string line =
        count_bytes(std::string_view(text, std::min(static_cast<std::size_t>(n), room)), first);
    // Set first, so that a signal that comes while the count is written still erases
    // it: an erase that comes before the write clears the line as the count would.
    shown_ = true;
    xwrite_all(tty_, line.data(), line.size());
    if (first) noted_ = true;
  } while (!wake_.wait_for(lock, period, [this] { return stopping_; }));
}

signals::Verdict ProgressLine::erase_for_signal(int, const siginfo_t*, void* line) {
  auto* self = static_cast<ProgressLine*>(line);
  if (self->shown_.exchange(false)) {
    const int saved = errno;
    const std::string_view erase = erase_bytes(self->noted_.load());
    xwrite_all(self->tty_, erase.data(), erase.size());
    errno = saved;
  }
  return signals::Verdict::kGoOn;
}

}  // namespace quoplem::interpreter
