// The one record of the terminal's session: written by the session (terminal.cc), read
// by the hook that puts the terminal back (restore.cc).
#pragma once

#include <signal.h>
#include <termios.h>

#include "platform/held_output.h"
#include "platform/screen_model.h"
#include "platform/terminal/kind.h"

namespace quoplem::terminal_detail {

// Whose settings are in force, and so what a way out must put back.
enum Phase : int {
  kFree = 0,  // the user's: nothing
  kLent = 1,  // a child has the screen, the keyboard without echo or line editing: the settings
  kKeys =
      2,  // the program's keyboard, and nothing sent (a terminal without sequences): the settings
  kOwn = 3,  // the program's settings and screen modes: all of it
};

struct TerminalState {
  int fd = -1;     // /dev/tty for writing and for the settings
  int input = -1;  // /dev/tty again, non-blocking, for reading keys
  int width = 80;
  int height = 25;
  const TerminalKind* kind = nullptr;

  // Changed only with the signals held off.
  termios user{};  // the user's settings, as the last child left them
  termios own{};   // for the program's own steps
  termios lent{};  // while a child runs

  volatile sig_atomic_t phase = kFree;
  volatile sig_atomic_t away = 0;  // stopped in kKeys or kOwn, and not yet taken again
  // The interrupt key (SIGINT, SIGQUIT) typed while a child had the keys, from the
  // hand-over to the take-back; 0 for none.
  volatile sig_atomic_t lent_key = 0;
  // The console's model, shown from take-over to give-back (and resized with the
  // terminal); what has been made of its changes and not yet sent.
  ScreenModel* model = nullptr;
  HeldOutput* out = nullptr;
};

}  // namespace quoplem::terminal_detail
