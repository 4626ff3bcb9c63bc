/*
 * Compares the listing's formatters byte for byte with lines written out in full, mostly at the
 * values where a column fills up, a unit changes or a date stops being valid. format_size and
 * format_entry fill a fixed array that the caller owns, so the tests turn it into a string by its
 * size. The append_ functions add whole lines, with their CR LF, to a string.
 */
#include "interpreter/listing_format.h"

#include <cstring>
#include <limits>
#include <string>

#include "gtest/gtest.h"
#include "support/dates.h"

namespace quoplem::interpreter {
namespace {

using test_support::calendar_time;

// The text takes all nine columns and leaves no room for a terminator, so the string is built from
// the array's length.
std::string shown_size(std::uint64_t size) {
  char out[9];
  format_size(size, out);
  return std::string(out, sizeof out);
}

TEST(ListingFormatTest, SizesKeepNineColumns) {
  // A size moves to the next unit only when its digits no longer fit, and then rounds up:
  // 102,400,000,000 would need 100000000K, ten columns, so it becomes 97656.25 M, shown as 97657M.
  // The largest 64-bit value also catches rounding done by adding before dividing, which would
  // wrap.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "        0"},
      {1234, "     1234"},
      {999'999'999, "999999999"},
      {1'000'000'000, "  976563K"},  // 976,562.5 K, rounded up
      {1'024'000'000, " 1000000K"},  // exactly
      {5'000'000'000, " 4882813K"},
      {102'399'998'976, "99999999K"},  // the last size shown in K
      {102'400'000'000, "   97657M"},
      {1'099'511'627'776ull * 5, " 5242880M"},  // 5 T
      {~std::uint64_t{0}, "16777216T"},
  };
  for (const auto& [size, shown] : cases) EXPECT_EQ(shown_size(size), shown) << size;
}

// Takes the name as eight columns plus three, padded with blanks and without a dot; exactly 11
// bytes are copied, so a shorter literal would be read past its end.
ShownName shown_name(const char* eleven) {
  ShownName name;
  std::memcpy(name.chars.data(), eleven, 11);
  return name;
}

TEST(ListingFormatTest, EntryLines) {
  struct Case {
    const char* name;
    bool folder;
    std::uint64_t size;
    std::tm when;
    const char* line;
  };
  // The times straddle both turns of the 12-hour clock: hour 0 shows as 12 with "a", hour 12 as 12
  // with "p", and hour 13 as 1.
  const Case cases[] = {
      {"NOTES   TXT", false, 1234, calendar_time(2026, 12, 20, 10, 5),
       "NOTES    TXT      1234 12-20-26  10:05a"},
      {"REPORT~1DOC", false, 45678, calendar_time(2026, 12, 20, 23, 30),
       "REPORT~1 DOC     45678 12-20-26  11:30p"},
      {"OLD        ", true, 0, calendar_time(2025, 3, 2, 9, 0),
       "OLD          <DIR>     03-02-25   9:00a"},
      {"A          ", false, 0, calendar_time(2000, 1, 1, 0, 0),
       "A                    0 01-01-00  12:00a"},
      {"A          ", false, 0, calendar_time(1999, 1, 1, 12, 0),
       "A                    0 01-01-99  12:00p"},
      {"A          ", false, 0, calendar_time(1999, 1, 1, 12, 59),
       "A                    0 01-01-99  12:59p"},
      {"A          ", false, 0, calendar_time(1999, 1, 1, 13, 1),
       "A                    0 01-01-99   1:01p"},
      {"A          ", false, 0, calendar_time(1969, 12, 31, 11, 59),
       "A                    0 12-31-69  11:59a"},
      {"BIG     ISO", false, 5'000'000'000, calendar_time(2024, 2, 29, 0, 7),
       "BIG      ISO  4882813K 02-29-24  12:07a"},
  };
  for (const Case& c : cases) {
    char line[39];
    format_entry(shown_name(c.name), c.folder, c.size, c.when, line);
    EXPECT_EQ(std::string(line, sizeof line), c.line);
  }
}

// The two-digit year is the full year's last two digits for every year a tm can hold;
// a time with no calendar date gets one fixed mark that no date asked for can equal.
TEST(ListingFormatTest, DatesAtTheEndsOfTheCalendar) {
  // Sets the raw field, which counts from 1900, to reach years at the limits of int; December 31
  // exists in any year, so the date stays valid.
  auto with_year = [](int tm_year) {
    std::tm tm = calendar_time(2000, 12, 31, 23, 59);
    tm.tm_year = tm_year;
    return tm;
  };
  std::tm bad_day = calendar_time(2000, 1, 1, 0, 0);
  bad_day.tm_mday = 0;
  std::tm bad_month = calendar_time(2000, 1, 1, 0, 0);
  bad_month.tm_mon = 12;
  std::tm bad_hour = calendar_time(2000, 1, 1, 0, 0);
  bad_hour.tm_hour = 24;
  const std::pair<std::tm, const char*> cases[] = {
      {with_year(std::numeric_limits<int>::max()), "12-31-47  11:59p"},  // year 2147485547
      {with_year(std::numeric_limits<int>::max() - 1146), "12-31-01  11:59p"},
      {with_year(std::numeric_limits<int>::min()), "12-31-52  11:59p"},  // year -2147481748
      {with_year(-1900), "12-31-00  11:59p"},                            // year 0
      {with_year(-1901), "12-31-99  11:59p"},                            // year -1
      {with_year(-1), "12-31-99  11:59p"},                               // 1899
      {with_year(8100), "12-31-00  11:59p"},                             // 10000
      {std::tm{}, "?\?/?\?/??  ??:???"},  // what a failed conversion leaves
      {bad_day, "?\?/?\?/??  ??:???"},
      {bad_month, "?\?/?\?/??  ??:???"},
      {bad_hour, "?\?/?\?/??  ??:???"},
  };
  for (const auto& [when, shown] : cases) {
    char line[39];
    format_entry(shown_name("A       TXT"), false, 7, when, line);
    EXPECT_EQ(std::string(line, sizeof line), std::string("A        TXT         7 ") + shown)
        << when.tm_year;
  }
}

TEST(ListingFormatTest, SummaryLinesBeginWithThreeBlanksAtAnySize) {
  std::string text;
  append_folder_summary(2, 46912, &text);
  append_folder_summary(123'456'789, 123'456'789'012'345, &text);
  append_totals(118, 12345678, &text);
  append_totals(9'999'999'999, 99'999'999'999'999, &text);
  append_free(987654321, &text);
  append_free(~std::uint64_t{0}, &text);
  const std::string b(8, ' ');  // eight blanks
  // Numbers are right-aligned and push the line wider instead of being cut: free space ends at
  // column 31 with 9 digits (22 + 9) or 20 (11 + 20).
  EXPECT_EQ(text, b + "2 file(s)" + b + "46912 bytes\r\n" +
                      "   123456789 file(s) 123456789012345 bytes\r\n" +
                      "     Total files listed:\r\n" + "       118 file(s)     12345678 bytes\r\n" +
                      "     Total files listed:\r\n" +
                      "   9999999999 file(s) 99999999999999 bytes\r\n" + std::string(22, ' ') +
                      "987654321 bytes free\r\n" + std::string(11, ' ') +
                      "18446744073709551615 bytes free\r\n");
}

TEST(ListingFormatTest, HeaderStaysWithinTheScansLineLimit) {
  std::string text;
  append_header("/home/ann", &text);
  EXPECT_EQ(text, "Directory of /home/ann\r\n");

  // Exactly at the limit: whole. One byte more: the start gives way to "...".
  std::string fits(32766 - 13, 'a');
  // The lead "Directory of " is 13 bytes, so this path brings the line to 32766 without its CR LF.
  fits.front() = '/';
  text.clear();
  append_header(fits, &text);
  EXPECT_EQ(text, "Directory of " + fits + "\r\n");

  std::string longer = "/x" + std::string(32766, 'b') + "/end";
  text.clear();
  append_header(longer, &text);
  // An assertion that stops the test, since on a text under six bytes the last offset below would
  // wrap.
  ASSERT_EQ(text.size(), 32766u + 2);
  EXPECT_EQ(text.substr(0, 16), "Directory of ...");
  EXPECT_EQ(text.substr(text.size() - 6), "/end\r\n");
}

}  // namespace
}  // namespace quoplem::interpreter
