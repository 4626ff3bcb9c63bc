// The signals of a program, all in one place: the handlers are installed once, at the
// start, and the steps of a run arm and disarm hooks, which a handler calls in the
// reverse order of their arming (the last armed first, as destructors run). A signal
// that ends the process runs the hooks armed for it, then ends the process by that
// signal; a stop (SIGTSTP) runs its hooks, then stops; a continue (SIGCONT) and a
// resize (SIGWINCH) only note that they came, and the main thread catches up with them
// at its next write, poll or wait (catch_up()).
//
// Hooks run inside a signal handler: async-signal-safe calls only, no memory taken, no
// lock. They are armed and disarmed by the thread that takes the signals, while no
// other thread takes them (every thread the program starts holds them off; one that
// writes may leave SIGPIPE and SIGXFSZ open, which the system sends to the writing
// thread itself, as it does a fault).
#pragma once

#include <signal.h>

namespace quoplem::signals {

// What a hook is armed for.
enum Event : unsigned {
  kOutside = 1u << 0,  // a signal from outside ends the process (SIGTERM, SIGHUP, SIGINT...)
  kCrash = 1u << 1,    // a fault, SIGABRT or std::terminate ends it
  kExit = 1u << 2,     // exit() while the hook is armed
  kStop = 1u << 3,     // SIGTSTP: the process is about to stop
};

// What a hook makes of the signal it was called for.
enum class Verdict {
  kGoOn,    // the next hook, then the end (or the stop)
  kDefer,   // the end waits for end_deferred(): whoever was passed the signal must end first
  kIgnore,  // nothing more: the signal is spent and the process goes on
};

// Called with the signal (0 for kExit) and what the system tells of it (may be null).
using HookFunction = Verdict (*)(int signal, const siginfo_t* info, void* data);

enum class Handlers {
  kEnding,  // the signals that end the process, and no others
  kAll,     // those, SIGTSTP, SIGCONT and SIGWINCH, and SIGPIPE ignored: a program on a terminal
};

// Installs the handlers, once, at the start of main; also an exit hook and a terminate
// handler. A signal that ends the process and was ignored at the start (nohup, a
// background job without job control) stays ignored, as a shell left it; the faults do
// not, as the system ends the process by them all the same. No handler asks for its
// system calls to be restarted: a wait interrupted by a signal returns EINTR, so that
// the main thread can catch up.
void install(Handlers handlers);

// Every signal the handlers take: what a step holds off while it changes what a hook
// reads (platform/syscalls.h, SignalsBlocked).
sigset_t handled();

// A hook in the table from arm() to disarm() (or destruction). The table holds a dozen.
class Hook {
 public:
  Hook() = default;
  ~Hook() { disarm(); }
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

  // `events` a set of Event; `data` is passed to `function` and must live until
  // disarm(). Arming an armed hook disarms it first. False when the table is full.
  bool arm(unsigned events, HookFunction function, void* data);
  void disarm();
  bool armed() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// The end that a hook deferred, run now: once a hook that deferred a signal has been disarmed,
// the signal is raised again and the remaining hooks and the end follow. Nothing when no
// signal was deferred.
void end_deferred();

// The main thread's part of a continue or a resize: `function` is called by catch_up()
// when either came since the last call (or since it was set), with which of them came.
// One at a time; null: none.
using Catcher = void (*)(void* data, bool continued, bool resized);
void set_catcher(Catcher function, void* data);
void catch_up();

// Ends the process by `signal` with its default action, and without a core file: the
// program did not crash, and the file would land in the drive root where it stands.
// 128 + the signal should the signal not end it. No hook runs. Async-signal-safe.
[[noreturn]] void end_by(int signal);

// In a child between fork and exec (async-signal-safe): every signal as a process
// starts with it, none held off, but those ignored when the handlers were installed
// still ignored.
void reset_for_exec();

}  // namespace quoplem::signals
