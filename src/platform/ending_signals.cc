/*
 * Sorts signals by whether their default action ends the process, and builds sets for signal masks
 * from that.
 */
#include "platform/ending_signals.h"

namespace quoplem {

bool ends_the_process(int signal) {
  if (signal < 1 || signal >= NSIG) return false;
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
    // With SIGSYS 31 and SIGRTMIN 34, as glibc has them on x86 Linux, 32 and 33 give false.
    default:
      // The C library keeps the first real-time signals for its threads.
      return signal <= SIGSYS || signal >= SIGRTMIN;
  }
}

bool is_fault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
         signal == SIGTRAP || signal == SIGSYS;
}

sigset_t outside_ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (ends_the_process(signal) && !is_fault(signal)) sigaddset(&set, signal);
  }
  return set;
}

sigset_t outside_ending_and_stop_signals() {
  // These two do not end the process by default, so the first set lacks them.
  sigset_t set = outside_ending_signals();
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

}  // namespace quoplem
