#include "platform/signals.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

#include "platform/syscalls.h"

namespace quoplem::signals {
namespace {

// Whether `signal` ends the process by its default action and may be caught: those
// sent from outside (SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM, SIGXFSZ, the real-time
// ones...) and the faults. Not SIGKILL and SIGSTOP, nor those that stop the process
// or are ignored by default.
bool ends_the_process(int signal) {
  switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      // The C library keeps the first real-time signals for its threads.
      return signal <= SIGSYS || signal >= SIGRTMIN;
  }
}

// The program's own faults, and SIGABRT (std::abort, std::terminate): they end it with
// their default action, core file and all.
bool is_crash(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
         signal == SIGTRAP || signal == SIGSYS || signal == SIGABRT;
}

bool is_ignored(const struct sigaction& disposition) {
  return (disposition.sa_flags & SA_SIGINFO) == 0 && disposition.sa_handler == SIG_IGN;
}

// The table. A slot is free while its events are 0; its other fields are set before
// the events and read after them.
constexpr int kSlots = 12;
struct Slot {
  std::atomic<unsigned> events{0};
  HookFunction function = nullptr;
  void* data = nullptr;
  unsigned long order = 0;  // later arming, higher order
};
Slot g_slots[kSlots];
unsigned long g_last_order = 0;
static_assert(std::atomic<unsigned>::is_always_lock_free);

std::atomic<int> g_deferred{0};
std::atomic<unsigned> g_continues{0};
std::atomic<unsigned> g_resizes{0};
static_assert(std::atomic<int>::is_always_lock_free);

Catcher g_catcher = nullptr;
void* g_catcher_data = nullptr;
unsigned g_seen_continues = 0;
unsigned g_seen_resizes = 0;

std::terminate_handler g_previous_terminate = nullptr;

// The signals ignored when the handlers were installed; empty before.
sigset_t g_ignored_at_start;

// The hooks armed for `event`, the last armed first, until one defers or ignores.
Verdict run_hooks(unsigned event, int signal, const siginfo_t* info) {
  unsigned long below = ULONG_MAX;
  for (;;) {
    int next = -1;
    for (int i = 0; i < kSlots; ++i) {
      const Slot& s = g_slots[i];
      if ((s.events.load(std::memory_order_acquire) & event) != 0 && s.order < below &&
          (next < 0 || s.order > g_slots[next].order)) {
        next = i;
      }
    }
    if (next < 0) return Verdict::kGoOn;
    below = g_slots[next].order;
    const Verdict verdict = g_slots[next].function(signal, info, g_slots[next].data);
    if (verdict == Verdict::kDefer) g_deferred.store(signal);
    if (verdict != Verdict::kGoOn) return verdict;
  }
}

void set_handler(int signal, void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction a{};
  a.sa_sigaction = handler;
  a.sa_flags = SA_SIGINFO | flags;
  // No handler of ours lands inside another; a fault inside one ends the process.
  a.sa_mask = handled();
  ::sigaction(signal, &a, nullptr);
}

void set_disposition(int signal, void (*disposition)(int)) {
  struct sigaction a{};
  a.sa_handler = disposition;
  sigemptyset(&a.sa_mask);
  ::sigaction(signal, &a, nullptr);
}

// The default action, now: the process ends (or stops) by the signal as if no
// handler had been there. Returns only when that action does not end the process.
void default_action_now(int signal) {
  set_disposition(signal, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(signal);
}

void on_ending(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const bool crash = is_crash(signal);
  if (run_hooks(crash ? kCrash : kOutside, signal, info) == Verdict::kGoOn) {
    if (!crash) end_by(signal);
    default_action_now(signal);
  }
  errno = saved;
}

void on_stop(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  // The stop is made pending (held off here) before the hooks run: a continue that comes
  // from now on, the shell's `fg` right after a stop of the whole job, discards it as it
  // discards any stop, and the process goes on instead of waiting for another.
  set_disposition(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  run_hooks(kStop, signal, info);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, SIGTSTP);
  sigset_t pending;
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP) == 1) {
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);  // stopped here until SIGCONT
    ::sigprocmask(SIG_BLOCK, &just, nullptr);
  }
  set_handler(SIGTSTP, on_stop, 0);
  // Due also when the system discarded the stop (an orphaned process group).
  g_continues.fetch_add(1);
  errno = saved;
}

void on_note(int signal, siginfo_t*, void*) {
  (signal == SIGCONT ? g_continues : g_resizes).fetch_add(1);
}

void on_exit() { run_hooks(kExit, 0, nullptr); }

[[noreturn]] void on_terminate() {
  run_hooks(kCrash, SIGABRT, nullptr);
  if (g_previous_terminate != nullptr) g_previous_terminate();  // its message, then abort
  std::abort();
}

}  // namespace

sigset_t handled() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (ends_the_process(signal) && !is_crash(signal)) sigaddset(&set, signal);
  }
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
  return set;
}

void install(Handlers handlers) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  const bool all = handlers == Handlers::kAll;
  sigemptyset(&g_ignored_at_start);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction before{};
    if (::sigaction(signal, nullptr, &before) != 0) continue;
    if (is_ignored(before)) sigaddset(&g_ignored_at_start, signal);
    if (ends_the_process(signal)) {
      if (signal == SIGPIPE && all) {
        // A reader gone: the write fails with EPIPE and the run goes on to its end.
        set_disposition(SIGPIPE, SIG_IGN);
      } else if (is_crash(signal)) {
        // A fault inside the handler then ends the process at once.
        set_handler(signal, on_ending, static_cast<int>(SA_RESETHAND | SA_NODEFER));
      } else if (!is_ignored(before)) {
        set_handler(signal, on_ending, 0);
      }
    } else if (all && signal == SIGTSTP) {
      if (!is_ignored(before)) set_handler(signal, on_stop, 0);
    } else if (all && (signal == SIGCONT || signal == SIGWINCH)) {
      set_handler(signal, on_note, 0);
    }
  }
  std::atexit(on_exit);
  g_previous_terminate = std::set_terminate(on_terminate);
}

bool Hook::arm(unsigned events, HookFunction function, void* data) {
  disarm();
  SignalsBlocked blocked(handled());
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    if (s.events.load(std::memory_order_relaxed) != 0) continue;
    s.function = function;
    s.data = data;
    s.order = ++g_last_order;
    s.events.store(events, std::memory_order_release);
    slot_ = i;
    return true;
  }
  return false;
}

void Hook::disarm() {
  if (slot_ < 0) return;
  SignalsBlocked blocked(handled());
  g_slots[slot_].events.store(0, std::memory_order_release);
  slot_ = -1;
}

void end_deferred() {
  const int signal = g_deferred.exchange(0);
  if (signal != 0) ::raise(signal);
}

void set_catcher(Catcher function, void* data) {
  g_catcher = function;
  g_catcher_data = data;
  g_seen_continues = g_continues.load();
  g_seen_resizes = g_resizes.load();
}

void catch_up() {
  const unsigned continues = g_continues.load();
  const unsigned resizes = g_resizes.load();
  const bool continued = continues != g_seen_continues;
  const bool resized = resizes != g_seen_resizes;
  g_seen_continues = continues;
  g_seen_resizes = resizes;
  if ((continued || resized) && g_catcher != nullptr) g_catcher(g_catcher_data, continued, resized);
}

void end_by(int signal) {
  struct rlimit no_core{};
  ::setrlimit(RLIMIT_CORE, &no_core);
  default_action_now(signal);
  ::_exit(128 + signal);
}

void reset_for_exec() {
  // What the user had ignored (nohup's hang-up, a background job's interrupt) stays
  // ignored for the child as well, as a shell would leave it.
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    set_disposition(signal, sigismember(&g_ignored_at_start, signal) == 1 ? SIG_IGN : SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace quoplem::signals
