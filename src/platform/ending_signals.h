// Which signals end a process: for handlers that must clean up before it ends.
#pragma once

#include <signal.h>

namespace quoplem {

// Whether `signal` ends the process by its default action and may be caught: those
// sent from outside (SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM, SIGXFSZ, the
// real-time ones...) and the faults. SIGKILL, SIGSTOP, and those that stop the
// process or are ignored by default are not.
bool ends_the_process(int signal);

// The faults a program raises on itself: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS.
bool is_fault(int signal);

// The signals of ends_the_process() that are not faults.
sigset_t outside_ending_signals();

// Those and SIGTSTP and SIGCONT: the mask of a handler that cleans up, so that no
// other such handler, stop or continue lands inside it.
sigset_t outside_ending_and_stop_signals();

}  // namespace quoplem
