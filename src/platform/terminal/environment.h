// What the environment says of the terminal: its code set, colour, whether it can
// place the cursor at all.
#pragma once

#include "platform/cp437.h"

namespace quoplem::terminal_detail {

// The glyphs in the code set of the locale that the environment names (LC_CTYPE is
// set from it on the first call): UTF-8, also for the C and POSIX locales; another
// set through cp437::glyphs_in.
const cp437::GlyphBytes& locale_glyphs();

// False when NO_COLOR is set and not empty.
bool colour_wanted();

// False for TERM unset, empty or "dumb": such a terminal only takes lines.
bool term_can_address();

}  // namespace quoplem::terminal_detail
