// The terminal put back as the user had it on every way out (exit(), std::terminate,
// a signal that ends the process, a crash), given back before a stop and taken again
// after it, with a repaint from the mirror of the cells.
#pragma once

#include <signal.h>

#include "platform/sys.h"
#include "platform/terminal/state.h"

namespace quoplem::terminal_detail {

// From take-over to give-back: ordinary sigaction handlers for every signal that would
// end the process (platform/ending_signals.h: SIGTERM, SIGHUP, SIGINT, SIGQUIT,
// SIGUSR1, SIGALRM, SIGXFSZ, the real-time ones...), which restore, then end the
// process by the signal without a core file (one that was ignored stays ignored); for
// the faults and SIGABRT, which restore, then end by the signal with its default
// action; for SIGTSTP and SIGCONT; SIGPIPE ignored; an exit hook and a terminate
// handler. A handler installed later may chain to these. The handlers read `state`
// until release_signals(), which puts the earlier dispositions back.
void own_signals(TerminalState* state);
void release_signals();

// Around a child: Ctrl-C and Ctrl-\ are the child's (ignored here, as system(3) does),
// and Ctrl-Z stops us with it.
void lend_interrupt_keys();
void reclaim_interrupt_keys();

// Holds the handlers above off while the session changes fields of the state that
// belong together; kStopOnly, only the stop and the repaint after it, around a write
// a repaint must not land in (one that may block long must not hold off the end).
class HandlersHeld {
 public:
  enum Kind { kAll, kStopOnly };
  explicit HandlersHeld(Kind kind = kAll) : held_(held_by(kind)) {}

 private:
  static sigset_t held_by(Kind kind);
  SignalsHeld held_;
};

}  // namespace quoplem::terminal_detail
