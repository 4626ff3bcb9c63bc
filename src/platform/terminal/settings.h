// The terminal's settings for each phase of a run, made from the user's own.
#pragma once

#include <termios.h>

namespace quoplem::terminal_detail {

// The program's own steps: no line editing and no echo, the interrupt keys and ^S/^Q
// as bytes, Enter as 13. A read waits for a byte (VMIN 1), as another reader of the
// terminal expects; the program's own reads never wait (its descriptor does not block).
termios own_settings(const termios& user);

// While a child runs: the user's settings, the interrupt keys as the user has them,
// but keys typed meanwhile are neither echoed nor line-edited: they wait unseen.
termios lent_settings(const termios& user);

// After a child: what it changed is the user's from now on; what lent_settings() set
// and the child left as it was is the user's own again.
termios adopted_settings(const termios& user, const termios& lent, const termios& after);

}  // namespace quoplem::terminal_detail
