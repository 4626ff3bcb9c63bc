#include "platform/terminal/restore.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/sys.h"
#include "platform/terminal/encoding.h"

namespace quoplem::terminal_detail {

namespace {

// Read by the handlers from own_signals() to release_signals().
TerminalState* volatile g_state = nullptr;

// Async-signal-safe and idempotent: write() and tcsetattr() only.
void leave() {
  TerminalState* t = g_state;
  if (t == nullptr || t->phase == kFree) return;
  if (t->phase == kOwn && t->addressable) {
    char buffer[kRestoreBytes];
    Sink s(buffer);
    put_restore(s, Position{t->out_row, t->out_column}, t->width, t->look, t->cells);
    xwrite_all(t->fd, s.data(), s.size());
  }
  tcsetattr(t->fd, TCSANOW, &t->user);
  t->phase = kFree;
}

// Back from a stop: only in the foreground (a background tcsetattr would stop us
// again with SIGTTOU); SIGCONT after a later `fg` comes here once more.
void come_back() {
  TerminalState* t = g_state;
  if (t == nullptr || !t->away) return;
  if (tcgetpgrp(t->fd) != getpgrp()) return;
  tcsetattr(t->fd, TCSANOW, &t->own);
  // The shell wrote over the screen while the program was stopped. A screen without
  // sequences is left as it is; only the keyboard settings come back.
  if (t->addressable && t->paint != nullptr) {
    Sink s(t->paint);
    put_repaint(s, *t, Position{t->flushed_row, t->flushed_column}, t->flushed_pen);
    xwrite_all(t->fd, s.data(), s.size());
  }
  t->away = 0;
  t->phase = kOwn;
}

// The signals whose handlers read or change the state as it runs.
constexpr std::array<int, 6> kHeld = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT};

void set_disposition(int sig, void (*handler)(int), int flags) {
  struct sigaction a {};
  a.sa_handler = handler;
  a.sa_flags = flags;
  sigemptyset(&a.sa_mask);
  sigaddset(&a.sa_mask, SIGTSTP);
  sigaddset(&a.sa_mask, SIGCONT);
  sigaction(sig, &a, nullptr);
}

// Restore, then end by the same signal with its default action.
void on_fatal(int sig) {
  leave();
  xraise_default(sig);
}

void on_continue(int) {
  int saved = errno;
  come_back();
  errno = saved;
}

void on_stop(int) {
  int saved = errno;
  TerminalState* t = g_state;
  const bool ours = t != nullptr && t->phase == kOwn;
  leave();
  if (ours) t->away = 1;
  xraise_default(SIGTSTP);  // stops here until SIGCONT
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTSTP);
  sigprocmask(SIG_BLOCK, &s, nullptr);
  set_disposition(SIGTSTP, on_stop, SA_RESTART);
  come_back();
  errno = saved;
}

enum class Role { kEnd, kCrash, kStop, kContinue, kIgnore };
struct Watched {
  int sig;
  Role role;
  struct sigaction before;
};
std::array<Watched, 12> g_watched = {{
    {SIGTERM, Role::kEnd, {}},
    {SIGHUP, Role::kEnd, {}},
    {SIGINT, Role::kEnd, {}},
    {SIGQUIT, Role::kEnd, {}},
    {SIGSEGV, Role::kCrash, {}},
    {SIGBUS, Role::kCrash, {}},
    {SIGFPE, Role::kCrash, {}},
    {SIGILL, Role::kCrash, {}},
    {SIGABRT, Role::kCrash, {}},
    {SIGTSTP, Role::kStop, {}},
    {SIGCONT, Role::kContinue, {}},
    {SIGPIPE, Role::kIgnore, {}},
}};

Watched& watched(int sig) {
  for (Watched& w : g_watched) {
    if (w.sig == sig) return w;
  }
  std::abort();
}

bool ignored_before(const Watched& w) { return is_ignored(w.before); }

// A signal the user's environment ignored (nohup, a background job) stays ignored.
void own(const Watched& w) {
  switch (w.role) {
    case Role::kEnd:
      if (!ignored_before(w)) set_disposition(w.sig, on_fatal, 0);
      break;
    case Role::kCrash:
      // A fault inside the handler then ends the process at once.
      set_disposition(w.sig, on_fatal, static_cast<int>(SA_RESETHAND | SA_NODEFER));
      break;
    case Role::kStop:
      if (!ignored_before(w)) set_disposition(w.sig, on_stop, SA_RESTART);
      break;
    case Role::kContinue:
      set_disposition(w.sig, on_continue, SA_RESTART);
      break;
    case Role::kIgnore:
      set_disposition(w.sig, SIG_IGN, 0);
      break;
  }
}

void own_all() {
  for (Watched& w : g_watched) {
    sigaction(w.sig, nullptr, &w.before);
    own(w);
  }
}

void release_all() {
  for (Watched& w : g_watched) sigaction(w.sig, &w.before, nullptr);
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  leave();
  if (g_previous_terminate != nullptr) g_previous_terminate();  // its message, then abort
  std::abort();
}

void leave_at_exit() { leave(); }

}  // namespace

void own_signals(TerminalState* state) {
  g_state = state;
  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = std::atexit(leave_at_exit) == 0;
  g_previous_terminate = std::set_terminate(on_terminate);
  own_all();
}

void release_signals() {
  release_all();
  g_state = nullptr;
  std::set_terminate(g_previous_terminate);
  g_previous_terminate = nullptr;
}

void lend_interrupt_keys() {
  set_disposition(SIGINT, SIG_IGN, 0);
  set_disposition(SIGQUIT, SIG_IGN, 0);
  if (!ignored_before(watched(SIGTSTP))) set_disposition(SIGTSTP, SIG_DFL, 0);
}

void reclaim_interrupt_keys() {
  own(watched(SIGINT));
  own(watched(SIGQUIT));
  own(watched(SIGTSTP));
}

HandlersHeld::HandlersHeld(Kind kind) {
  sigset_t held;
  sigemptyset(&held);
  if (kind == kAll) {
    for (int sig : kHeld) sigaddset(&held, sig);
  } else {
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGCONT);
  }
  sigprocmask(SIG_BLOCK, &held, &before_);
}

HandlersHeld::~HandlersHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace quoplem::terminal_detail
