// The keyboard as the scan polls it between lines: the terminal's, or redirected
// standard input.
#pragma once

#include <optional>

#include "report/text.h"

namespace quoplem {

class Run;

// One keystroke if one waits ("" when none does), never waiting; from redirected
// input one byte, and nothing once that input has ended, which ends the run.
std::optional<Text> poll_key(Run& run);

}  // namespace quoplem
