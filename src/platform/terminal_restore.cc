#include "platform/terminal_restore.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/write_all.h"

namespace quoplem::terminal_detail {

Live g;

namespace {

Colour unpack_colour(std::uint32_t v) {
  return Colour{static_cast<std::uint8_t>(v & 31), static_cast<std::uint8_t>((v >> 5) & 15)};
}

}  // namespace

std::uint32_t pack_colour(Colour c) {
  return static_cast<std::uint32_t>(c.foreground & 31) |
         (static_cast<std::uint32_t>(c.background & 15) << 5);
}
std::uint32_t pack_cell(unsigned char b, Colour c) { return kKnown | b | (pack_colour(c) << 8); }

void put_restore(Sink& s, Position at, int width, const std::atomic<std::uint32_t>* cells) {
  s.put("\033[r");    // DECSTBM: the whole screen scrolls (homes the cursor)
  s.put("\033[?7h");  // DECAWM: autowrap on
  const bool pending = at.column > width && cells != nullptr;
  if (pending) {
    put_cup(s, at.row, width);
    std::uint32_t cell = cells[cell_index(at.row, width, width)].load(std::memory_order_relaxed);
    if (cell & kKnown) {
      put_sgr(s, unpack_colour(cell >> 8));
      put_glyph(s, static_cast<unsigned char>(cell & 0xFF));
    } else {
      s.put("\033[0m ");  // SGR: default pen, and a blank
    }
  }
  s.put("\033[0m");  // SGR: default pen
  if (!pending) put_cup(s, at.row, at.column > width ? width : at.column);
  s.put("\033[?25h");  // DECTCEM: cursor shown
}

std::size_t paint_bytes(int width, int height) {
  auto cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return 64 + static_cast<std::size_t>(height) * kCupBytes + cells * (kSgrBytes + kGlyphBytes) +
         kCupBytes + kSgrBytes;
}

namespace {

// Async-signal-safe and idempotent: write() and tcsetattr() only.
void leave() {
  if (g.fd < 0 || !g.in_force) return;
  char buffer[kRestoreBytes > kRestoreInPlaceBytes ? kRestoreBytes : kRestoreInPlaceBytes];
  Sink s(buffer);
  if (g.restore == kRestoreFull) {
    put_restore(s, Position{g.out_row, g.out_column}, g.width, g.cells);
  } else if (g.restore == kRestoreInPlace) {
    put_restore_in_place(s);
  }
  write_all(g.fd, s.data(), s.size());
  tcsetattr(g.fd, TCSANOW, &g.user);
  g.in_force = 0;
}

// Back from a stop: only in the foreground (a background tcsetattr would stop us
// again with SIGTTOU); SIGCONT after a later `fg` comes here once more.
void come_back() {
  if (!g.away || g.fd < 0) return;
  if (tcgetpgrp(g.fd) != getpgrp()) return;
  tcsetattr(g.fd, TCSANOW, &g.raw);
  // A screen the program does not own (plain lines, or a pipe's reader writing on
  // it) is left as it is; only the keyboard settings come back.
  if (g.restore != kRestoreFull || g.paint == nullptr) {
    g.away = 0;
    g.in_force = 1;
    return;
  }
  Sink s(g.paint);
  put_setup(s, g.height);
  // The shell wrote over the screen while the program was stopped.
  long pen = -2;  // -2: none sent, -1: the default pen
  for (int r = 1; r <= g.height; ++r) {
    put_cup(s, r, 1);
    for (int c = 1; c <= g.width; ++c) {
      std::uint32_t cell = g.cells[cell_index(r, c, g.width)].load(std::memory_order_relaxed);
      if (!(cell & kKnown)) {
        if (pen != -1) s.put("\033[0m");  // SGR: default pen for cells never written
        pen = -1;
        s.put(' ');
        continue;
      }
      auto colour = static_cast<long>((cell >> 8) & 0x3FF);
      if (pen != colour) put_sgr(s, unpack_colour(static_cast<std::uint32_t>(colour)));
      pen = colour;
      put_glyph(s, static_cast<unsigned char>(cell & 0xFF));
    }
  }
  // Leave the terminal as the last flush did: pending output was built on that.
  if (g.flushed_row > 0) put_cup(s, g.flushed_row, g.flushed_column);
  if (g.flushed_pen >= 0 && g.flushed_pen != pen) {
    put_sgr(s, unpack_colour(static_cast<std::uint32_t>(g.flushed_pen)));
  }
  write_all(g.fd, s.data(), s.size());
  g.away = 0;
  g.in_force = 1;
}

void set_disposition(int sig, void (*handler)(int), int flags) {
  struct sigaction a {};
  a.sa_handler = handler;
  a.sa_flags = flags;
  sigemptyset(&a.sa_mask);
  sigaddset(&a.sa_mask, SIGTSTP);
  sigaddset(&a.sa_mask, SIGCONT);
  sigaction(sig, &a, nullptr);
}

void unblock(int sig) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
}

// Restore, then end by the same signal with its default action.
void on_fatal(int sig) {
  leave();
  set_disposition(sig, SIG_DFL, 0);
  unblock(sig);
  raise(sig);
}

void on_continue(int) {
  int saved = errno;
  come_back();
  errno = saved;
}

void on_stop(int) {
  int saved = errno;
  const bool ours = g.in_force;
  leave();
  if (ours) g.away = 1;
  set_disposition(SIGTSTP, SIG_DFL, 0);
  unblock(SIGTSTP);
  raise(SIGTSTP);  // stops here until SIGCONT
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

bool ignored_before(const Watched& w) {
  return !(w.before.sa_flags & SA_SIGINFO) && w.before.sa_handler == SIG_IGN;
}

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

void own_signals() {
  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = std::atexit(leave_at_exit) == 0;
  g_previous_terminate = std::set_terminate(on_terminate);
  own_all();
}

void release_signals() {
  release_all();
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

}  // namespace quoplem::terminal_detail
