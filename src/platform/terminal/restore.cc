#include "platform/terminal/restore.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/ending_signals.h"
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

// What the terminal's handler of each signal does: kEnd and kCrash restore the
// terminal and end the process by the signal; a signal that never ends the process
// (kNone) is left as it is.
enum class Role { kNone, kEnd, kCrash, kStop, kContinue, kIgnore };

Role role_of(int sig) {
  if (sig == SIGTSTP) return Role::kStop;
  if (sig == SIGCONT) return Role::kContinue;
  if (sig == SIGPIPE) return Role::kIgnore;
  if (sig == SIGABRT || is_fault(sig)) return Role::kCrash;
  return ends_the_process(sig) ? Role::kEnd : Role::kNone;
}

// The handlers read or change the state as it runs: none of them lands inside another.
void set_disposition(int sig, void (*handler)(int), int flags) {
  struct sigaction a {};
  a.sa_handler = handler;
  a.sa_flags = flags;
  a.sa_mask = outside_ending_and_stop_signals();
  sigaction(sig, &a, nullptr);
}

// Restore, then end by the same signal: from outside, as a program that did not crash.
void on_ending(int sig) {
  leave();
  end_by_signal(sig);
}

// Restore, then end by the fault with its default action, core file and all.
void on_fault(int sig) {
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

// The dispositions found at take-over, by signal number.
struct sigaction g_before[NSIG];

// A signal the user's environment ignored (nohup, a background job) stays ignored; a
// fault does not, as the system ends the process by it all the same.
void own(int sig) {
  const bool ignored = is_ignored(g_before[sig]);
  switch (role_of(sig)) {
    case Role::kNone:
      break;
    case Role::kEnd:
      if (!ignored) set_disposition(sig, on_ending, 0);
      break;
    case Role::kCrash:
      // A fault inside the handler then ends the process at once.
      set_disposition(sig, on_fault, static_cast<int>(SA_RESETHAND | SA_NODEFER));
      break;
    case Role::kStop:
      if (!ignored) set_disposition(sig, on_stop, SA_RESTART);
      break;
    case Role::kContinue:
      set_disposition(sig, on_continue, SA_RESTART);
      break;
    case Role::kIgnore:
      set_disposition(sig, SIG_IGN, 0);
      break;
  }
}

void own_all() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (role_of(sig) == Role::kNone) continue;
    sigaction(sig, nullptr, &g_before[sig]);
    own(sig);
  }
}

void release_all() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (role_of(sig) != Role::kNone) sigaction(sig, &g_before[sig], nullptr);
  }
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
  if (!is_ignored(g_before[SIGTSTP])) set_disposition(SIGTSTP, SIG_DFL, 0);
}

void reclaim_interrupt_keys() {
  own(SIGINT);
  own(SIGQUIT);
  own(SIGTSTP);
}

sigset_t HandlersHeld::held_by(Kind kind) {
  if (kind == kAll) return outside_ending_and_stop_signals();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

}  // namespace quoplem::terminal_detail
