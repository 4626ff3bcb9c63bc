// What the process's terminal and standard streams are, in one record that the
// terminal, the console, the run and the listing capture read: a terminal that places
// the cursor, a dumb or silent one (plain lines), standard output to a file, or to a
// pipe whose reader shares the terminal. Decided at the start of a run, all but
// `addressable`, which the Terminal (holding the record's one writable reference)
// settles at its take-over, the first thing a run does; the others read it through
// const references.
#pragma once

#include "platform/cp437.h"

namespace quoplem {

struct TerminalKind {
  // Standard input and output are the controlling terminal of this process's own
  // session (another pty is not), which these two names call the console.
  bool input_is_console = false;
  bool output_is_console = false;
  // Standard output is a pipe or socket: its reader may write on the terminal while the
  // run goes on (a pager takes it for its own), so the terminal is left to it.
  bool output_shared = false;
  // Sequences are sent: TERM names a terminal that places the cursor, and it answered
  // the position query at the take-over.
  bool addressable = true;
  // NO_COLOR unset or empty.
  bool colour = true;
  // The glyph of each byte in the locale's code set.
  const cp437::GlyphBytes* glyphs = &cp437::utf8_glyphs();

  // Printed text goes to standard output as lines: redirected, or on a terminal that
  // cannot be addressed.
  bool writes_lines() const { return !output_is_console || !addressable; }
};

// This process's, from its environment and its standard streams. LC_CTYPE is set from
// the environment on the first call.
TerminalKind terminal_kind_of_this_process();

// Whether `fd` is the controlling terminal of this process's own session.
bool is_controlling_terminal(int fd);

}  // namespace quoplem
