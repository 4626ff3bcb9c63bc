/*
 * Checks the bounded byte string behind the report: how it cuts substrings, where its length limit
 * lies, and that it treats every byte value alike. Substring cases go through both the member and
 * the free function, which must agree. Refusals are compared by the message that failure_of
 * returns for the call.
 */
#include "report/text.h"

#include <gtest/gtest.h>

#include "support/fixtures/run_fixture.h"

namespace quoplem {
namespace {

using test_support::failure_of;

constexpr Site kTest{};

TEST(Text, SubstringRules) {
  struct Case {
    std::string text;
    long start;
    long count;
    std::string expected;
  };
  // Starts count from 1, and a count past the end is cut short: "abc" from 3 for 5 gives "c". A
  // start beyond the last byte gives an empty text, not a failure.
  for (const Case& c :
       {Case{"01-05-1994", 9, 2, "94"}, Case{"ab", 3, 1, ""}, Case{"12-25", 1, 8, "12-25"},
        Case{"12-25", 6, 1, ""}, Case{"abc", 2, 0, ""}, Case{"", 1, 3, ""},
        Case{"abcdef", 2, 3, "bcd"}, Case{"abc", 3, 5, "c"}, Case{"abc", 4, 1, ""}}) {
    EXPECT_EQ(Text(c.text, kTest).substring(c.start, c.count, kTest).view(), c.expected)
        << c.text << " from " << c.start << " length " << c.count;
    EXPECT_EQ(substring_of(c.text, c.start, c.count, kTest), c.expected)
        << "borrowed: " << c.text << " from " << c.start << " length " << c.count;
  }
}

TEST(Text, RefusedSubstringsAndOverlongTexts) {
  Text t("abc", kTest);
  EXPECT_EQ(failure_of([&] { t.substring(1, -1, kTest); }), "Illegal function call");
  EXPECT_EQ(failure_of([&] { t.substring(0, 1, kTest); }), "Illegal function call");
  EXPECT_EQ(failure_of([&] { substring_of("abc", 1, -1, kTest); }), "Illegal function call");
  EXPECT_EQ(failure_of([&] { substring_of("abc", 0, 1, kTest); }), "Illegal function call");
  EXPECT_EQ(failure_of([&] { t.assign(std::string(32768, 'z'), kTest); }), "Illegal function call");
  EXPECT_EQ(t.view(), "abc") << "a refused assignment leaves the text as it was";
  // 32760 + 7 = 32767 bytes is the longest text accepted; one byte more is refused.
  Text big(std::string(32760, 'x'), kTest);
  EXPECT_EQ(big.concat(std::string(7, 'y'), kTest).length(), 32767u);
  EXPECT_EQ(failure_of([&] { big.concat(std::string(8, 'y'), kTest); }), "Illegal function call");
  EXPECT_EQ(failure_of([&] { Text(std::string(32768, 'z'), kTest); }), "Illegal function call");
}

// NUL, 0xFF and CR are bytes like any other: kept through each way a text is made.
TEST(Text, BytesAreAnyValue) {
  // The explicit length is needed because a plain literal would end at the NUL, leaving just "a".
  const std::string source("a\0\xff\r", 4);
  Text a(source, kTest);
  EXPECT_EQ(a.view(), source);
  EXPECT_EQ(a.length(), 4u);
  EXPECT_EQ(a.concat(std::string_view("\0z", 2), kTest).view(), std::string("a\0\xff\r\0z", 6));
  EXPECT_EQ(a.substring(2, 2, kTest).view(), std::string_view("\0\xff", 2));
  // Also shows that concat and substring left `a` itself unchanged.
  EXPECT_EQ(a, Text(std::string_view("a\0\xff\r", 4), kTest));
  EXPECT_FALSE(a == Text(std::string_view("a\0\xff", 3), kTest)) << "equal only with equal length";
  // Assigned from a part of itself, as a header line may be.
  a.assign(a.view().substr(1, 2), kTest);
  // substr counts from 0, so these are the bytes substring(2, 2) gave.
  EXPECT_EQ(a.view(), std::string_view("\0\xff", 2));
}

}  // namespace
}  // namespace quoplem
