/*
 * Builds each phase's settings on a copy and leaves applying them to the caller. kLentOff links
 * the last two functions: the bits cleared for a child are those compared after it.
 */
#include "platform/terminal/settings.h"

#include <cstddef>
#include <initializer_list>

namespace quoplem::terminal_detail {
namespace {

constexpr tcflag_t kLentOff = ICANON | ECHO;

}  // namespace

termios own_settings(const termios& user) {
  termios t = user;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);  // Ctrl-C etc. as bytes
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);  // Enter stays 13
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;  // c_oflag untouched: "\n" still goes out as "\r\n"
}

termios lent_settings(const termios& user) {
  termios t = user;
  t.c_lflag &= ~kLentOff;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

termios adopted_settings(const termios& user, const termios& lent, const termios& after) {
  termios t = after;
  // Compared as a pair: if the child turned on ECHO alone, both bits stay as it left them.
  if ((after.c_lflag & kLentOff) == (lent.c_lflag & kLentOff)) {
    t.c_lflag = (after.c_lflag & ~kLentOff) | (user.c_lflag & kLentOff);
  }
  for (int index : {VMIN, VTIME}) {
    const auto i = static_cast<std::size_t>(index);
    // Each on its own: user 4, lent 1, after 1 gives 4 again; after 0 stays 0.
    if (after.c_cc[i] == lent.c_cc[i]) t.c_cc[i] = user.c_cc[i];
  }
  return t;
}

}  // namespace quoplem::terminal_detail
