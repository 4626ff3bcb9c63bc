/*
 * Turns the current time into a local date; tm counts years from 1900 and months from 0.
 */
#include "platform/posix_clock.h"

#include <ctime>

namespace quoplem {

Date PosixClock::today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Date{.year = local.tm_year + 1900, .month = local.tm_mon + 1, .day = local.tm_mday};
}

}  // namespace quoplem
