// The date asked for: today's by default, or the first eight characters of the
// command tail when their third and sixth are "-".
#pragma once

#include <optional>
#include <string_view>

#include "platform/system_interfaces.h"
#include "report/text.h"

namespace quoplem {

class Run;

// mm-dd-yyyy. Years outside 1900 to 2099 keep the same shape: the century and the
// year within it, two digits each, so the two-digit year is always the year's last
// two digits, as file dates show it.
Text today_text(Date date);

// mm-dd-yy from one reading of the date.
Text default_target_date(Date date);

// The tail as the program sees it: leading blanks dropped (tabs are not), cut at the
// first carriage return or NUL, a to z in capitals; trailing blanks stay.
Text tail_as_seen(std::string_view raw);

// The target date: today's without a tail, else the tail's first eight characters
// when their third and sixth are "-". Nothing when the tail is no date: the run is
// turned away, with the reason shown.
std::optional<Text> settle_target_date(Run& run);

}  // namespace quoplem
