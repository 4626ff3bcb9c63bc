/*
 * Builds and formats UTC calendar times for tests; utc fills its fields through calendar_time and
 * has timegm, which ignores TZ, turn them into seconds.
 */
#include "support/dates.h"

#include <cstdio>

namespace quoplem::test_support {

std::tm calendar_time(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return tm;
}

std::time_t utc(int year, int month, int day, int hour, int minute) {
  std::tm tm = calendar_time(year, month, day, hour, minute);
  return timegm(&tm);
}

std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm today{};
  gmtime_r(&now, &today);
  char text[48];
  // On 25 December 1993 tm_mon is 11 and tm_year 93, which gives 12-25-93.
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", today.tm_mon + 1, today.tm_mday,
                today.tm_year % 100);
  return text;
}

}  // namespace quoplem::test_support
