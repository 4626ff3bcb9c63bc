// Local time for the listing's dates and times, with the time zone looked up once a
// day met rather than once an entry.
#pragma once

#include <time.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>

namespace quoplem::interpreter {

// What the offset from UTC is on each day met, shared by the threads that prepare the
// entry lines.
inline constexpr std::size_t kDaySlots = 4096;  // over eleven years of days
using DayOffsets = std::array<std::atomic<std::uint64_t>, kDaySlots>;

// The calendar dates of local days met, kept by each reading thread: most entries fall
// on a day met before.
struct CivilDay {
  std::int64_t day = std::numeric_limits<std::int64_t>::min();  // days since 1970-01-01
  int year = 0;                                                 // as std::tm has them
  int month = 0;
  int mday = 0;
};
using CivilDays = std::array<CivilDay, 1024>;

// Local time from UTC by the offset of the day it falls in: one time-zone look-up per
// day of modification times, shared by every reading thread (each look-up takes the C
// library's one time-zone lock), not one per entry. A day at whose ends the offset
// differs (a change falls in it) is converted entry by entry.
class LocalClock {
 public:
  LocalClock(DayOffsets* days, CivilDays* civil) : days_(days), civil_(civil) {}

  void convert(std::int64_t seconds, std::tm* out) {
    // Far past any calendar a tm holds: localtime_r says so, and the day sums below
    // would overflow.
    if (seconds > kFar || seconds < -kFar) {
      convert_alone(seconds, out);
      return;
    }
    std::int64_t day = floor_div(seconds, kDay);
    std::atomic<std::uint64_t>& slot = (*days_)[static_cast<std::size_t>(day) % kDaySlots];
    std::uint64_t known = slot.load(std::memory_order_relaxed);
    if (!holds(known, day)) {
      known = look_up(day);
      slot.store(known, std::memory_order_relaxed);
    }
    if ((known & kEven) == 0) {
      convert_alone(seconds, out);
      return;
    }
    std::int64_t local = seconds + offset_of(known);
    std::int64_t days = floor_div(local, kDay);
    std::int64_t secs = local - days * kDay;
    CivilDay& civil = (*civil_)[static_cast<std::size_t>(days) % civil_->size()];
    if (civil.day != days) civil = civil_day(days);
    *out = std::tm{};
    out->tm_year = civil.year;
    out->tm_mon = civil.month;
    out->tm_mday = civil.mday;
    auto second = static_cast<unsigned>(secs);  // of the day: below 86,400
    out->tm_hour = static_cast<int>(second / kHour);
    out->tm_min = static_cast<int>(second % kHour / 60);
    out->tm_sec = static_cast<int>(second % 60);
  }

 private:
  static constexpr unsigned kHour = 3600;
  static constexpr std::int64_t kDay = 86400;
  static constexpr std::int64_t kFar = std::int64_t{1} << 56;

  static std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
  }

  // A slot: known, even (one offset all day), the offset and the day, in one word.
  static constexpr std::uint64_t kKnown = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kEven = std::uint64_t{1} << 62;
  static constexpr int kDayBits = 44;  // past the days of kFar either way
  static constexpr std::int64_t kDayBias = std::int64_t{1} << (kDayBits - 1);
  static constexpr std::int64_t kOffsetBias = std::int64_t{1} << 17;  // beyond any offset

  static bool holds(std::uint64_t slot, std::int64_t day) {
    return (slot & kKnown) != 0 && (slot & ((std::uint64_t{1} << kDayBits) - 1)) ==
                                       static_cast<std::uint64_t>(day + kDayBias);
  }
  static long offset_of(std::uint64_t slot) {
    return static_cast<long>(static_cast<std::int64_t>((slot >> kDayBits) & 0x3ffff) - kOffsetBias);
  }

  // Days to the civil date (proleptic Gregorian, days since 1970-01-01).
  static CivilDay civil_day(std::int64_t days) {
    std::int64_t z = days + 719468;
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t mday = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDay{.day = days,
                    .year = static_cast<int>(year - 1900),
                    .month = static_cast<int>(month - 1),
                    .mday = static_cast<int>(mday)};
  }

  static void convert_alone(std::int64_t seconds, std::tm* out) {
    auto t = static_cast<time_t>(seconds);
    if (localtime_r(&t, out) == nullptr) *out = std::tm{};
  }

  static std::uint64_t look_up(std::int64_t day) {
    auto first = static_cast<time_t>(day * kDay);
    auto last = static_cast<time_t>(day * kDay + kDay - 1);
    std::tm a;
    std::tm b;
    bool even = localtime_r(&first, &a) != nullptr && localtime_r(&last, &b) != nullptr &&
                a.tm_gmtoff == b.tm_gmtoff && a.tm_gmtoff > -kOffsetBias &&
                a.tm_gmtoff < kOffsetBias;
    std::uint64_t slot = kKnown | static_cast<std::uint64_t>(day + kDayBias);
    if (even) slot |= kEven | static_cast<std::uint64_t>(a.tm_gmtoff + kOffsetBias) << kDayBits;
    return slot;
  }

  DayOffsets* days_;
  CivilDays* civil_;
};

}  // namespace quoplem::interpreter
