// The report: the listing read line by line, the entries of the target date shown
// under their folder's header line, until the end or a key press.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "listing/layout.h"
#include "report/text.h"

namespace quoplem {

class Run;

// Whether the header line remembered still has to be shown.
enum class HeaderMark {
  kNone,     // no header line met yet, and no entry shown
  kUnshown,  // a header line met: it shows before the next entry shown
  kShown,    // an entry shown since the last header line (under it, or before any)
};

// What the scan remembers between lines.
struct ScanState {
  Text dir_header;
  HeaderMark header_mark = HeaderMark::kNone;
};

// Whether the date field of `line` (fewer columns where the line ends first) equals
// `target_date`, byte for byte. Asked of every line: the usual target, as wide as the
// field, is compared as one word.
inline bool date_matches(std::string_view line, std::string_view target_date) {
  constexpr listing::Field kDate = listing::kDate;
  static_assert(kDate.width == sizeof(std::uint64_t));
  if (target_date.size() == kDate.width) {
    if (line.size() < kDate.end()) return false;
    std::uint64_t field = 0;
    std::uint64_t target = 0;
    std::memcpy(&field, line.data() + kDate.offset(), kDate.width);
    std::memcpy(&target, target_date.data(), kDate.width);
    return field == target;
  }
  return kDate.of(line) == target_date;
}

// Header lines remembered, the listing's own entry and three-blank lines passed
// over, entries of the target date shown. The fields are parts of `line` itself, so a
// line passed over costs no copy.
void treat_line(Run& run, ScanState& state, std::string_view line);

enum class ScanEnd {
  kFinished,    // at the end of the listing or by a key, the trailer shown
  kInputEnded,  // redirected input ended at a poll: the run ends there, as it stands
};

// The heading, the scan of file number 1, and the trailer with the last line read.
// The keyboard is polled after every line, and within a line while a long run of NUL
// bytes is dropped: a key then ends the line there and stops the scan as after it.
ScanEnd scan_listing(Run& run);

}  // namespace quoplem
