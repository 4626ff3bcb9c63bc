#include "report/target_date.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/run.h"

QUOPLEM_FAILURE_SITES(2);

namespace quoplem {
namespace {

std::string two_digits(int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", std::abs(value) % 100);
  return digits;
}

}  // namespace

Text today_text(Date date) {
  int century = date.year / 100;
  int within = date.year % 100;
  if (date.year >= 1900 && date.year <= 2099) {
    century = date.year - 1900 < 100 ? 19 : 20;
    within = date.year - (century == 19 ? 1900 : 2000);
  }
  std::string s = two_digits(date.month) + "-" + two_digits(date.day) + "-" + two_digits(century) +
                  two_digits(within);
  return Text(s, kSites.here());
}

Text default_target_date(Date date) {
  Text today = today_text(date);
  return today.substring(1, 6, kSites.here())
      .concat(today.substring(9, 2, kSites.here()), kSites.here());
}

Text tail_as_seen(std::string_view raw) {
  std::size_t start = raw.find_first_not_of(' ');
  if (start == std::string_view::npos) return Text();
  raw.remove_prefix(start);
  raw = raw.substr(0, raw.find_first_of(std::string_view("\r\0", 2)));
  std::string tail(raw);
  for (char& c : tail) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return Text(tail, kSites.here());
}

std::optional<Text> settle_target_date(Run& run) {
  Text date = default_target_date(run.env.clock.today());
  Text tail = tail_as_seen(run.env.command_tail);
  if (tail.empty()) return date;
  date = tail.substring(1, 8, kSites.here());
  if (tail.substring(3, 1, kSites.here()) == "-" && tail.substring(6, 1, kSites.here()) == "-") {
    return date;
  }
  run.console.print_text(date);
  run.console.print_line(" is not a valid date.");
  run.console.print_line("Format is mm-dd-yy.");
  return std::nullopt;
}

}  // namespace quoplem
