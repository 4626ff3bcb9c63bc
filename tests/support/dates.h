// Dates and times for tests, in the Gregorian calendar: broken-down times as the
// listing is formatted from, seconds since the epoch as files carry them.
#pragma once

#include <ctime>
#include <string>

namespace quoplem::test_support {

// A broken-down time of that date and time; the fields a date does not set are 0.
std::tm calendar_time(int year, int month, int day, int hour, int minute);

// Seconds since the epoch of a UTC date and time.
std::time_t utc(int year, int month, int day, int hour, int minute);

// Today in UTC as mm-dd-yy.
std::string today_utc();

}  // namespace quoplem::test_support
