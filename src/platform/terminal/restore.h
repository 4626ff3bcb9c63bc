// The terminal put back as the user had it on every way out (exit(), std::terminate,
// a signal that ends the process, a crash), and before a stop: the hook that the
// session arms in the signals module (platform/signals.h) from take-over to give-back.
#pragma once

#include <signal.h>

#include "platform/signals.h"
#include "platform/terminal/state.h"

namespace quoplem::terminal_detail {

// Async-signal-safe and idempotent: what is held for the terminal written out, the
// ordinary terminal with the cursor shown at the model's output position, the user's
// settings, these only while the process group is in the foreground (else the shell
// that has the terminal set its own). Never stopped by SIGTTOU. Before a stop
// (`stopping`) only the program's own terminal is given back, and marked away; a
// child's stays the child's.
void leave(TerminalState& state, bool stopping);

// The hook from take-over to give-back: `state` is the TerminalState.
signals::Verdict on_signal(int signal, const siginfo_t* info, void* state);

// The hook from hand-over to take-back, armed after those of the run: an interrupt key sent by
// the terminal is noted in `state` (the first one) and spent, so that nothing armed
// before, a removal of the listing for one, acts on it. What it means is decided once
// the terminal is taken back.
signals::Verdict on_lent_key(int signal, const siginfo_t* info, void* state);

}  // namespace quoplem::terminal_detail
