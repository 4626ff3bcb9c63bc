// The report: the listing read line by line, the entries of the target date shown
// under their folder's header line, until the end or a key press.
#pragma once

#include <string_view>

#include "report/text.h"

namespace quoplem {

class Run;

// What the scan remembers between lines.
struct ScanState {
  Text dir_header;
  Text header_mark;  // empty, "A" (a header not yet shown) or "B"
};

// One keystroke if one waits, never waiting; from redirected input one byte, and the
// end of the run when there is none.
Text poll_key(Run& run);

// Header lines remembered, the listing's own entry and three-blank lines passed
// over, entries of the target date shown. The fields are parts of `line` itself, so a
// line passed over costs no copy.
void treat_line(Run& run, ScanState& state, std::string_view line);

// The heading, the scan of file number 1, and the trailer with the last line read.
// The keyboard is polled after every line, and within a line while a long run of NUL
// bytes is dropped: a key then ends the line there and stops the scan as after it.
void scan_listing(Run& run);

}  // namespace quoplem
