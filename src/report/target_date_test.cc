#include "report/target_date.h"

#include <gtest/gtest.h>

#include "support/fixtures/run_fixture.h"

namespace quoplem {
namespace {

using test_support::RunFixture;

TEST(TodayText, SystemDatesGiveMmDdYyyyAndTheDefault) {
  struct Case {
    Date date;
    const char* today;
    const char* target;
  };
  // 2100 and 1899 take the plain division: 2100 splits into 21 and 00, 1899 into 18 and 99.
  for (const Case& c :
       {Case{{1994, 1, 5}, "01-05-1994", "01-05-94"},
        Case{{1999, 12, 31}, "12-31-1999", "12-31-99"},
        Case{{2000, 1, 1}, "01-01-2000", "01-01-00"}, Case{{2005, 3, 1}, "03-01-2005", "03-01-05"},
        Case{{2099, 12, 31}, "12-31-2099", "12-31-99"},
        // Outside 1900-2099 the shape stays: last two digits are the year's.
        Case{{2100, 7, 4}, "07-04-2100", "07-04-00"},
        Case{{1899, 2, 3}, "02-03-1899", "02-03-99"}}) {
    EXPECT_EQ(today_text(c.date).view(), c.today);
    EXPECT_EQ(default_target_date(c.date).view(), c.target);
  }
}

TEST(TailAsSeen, BlanksCaseAndEnds) {
  struct Case {
    std::string raw;
    std::string seen;
  };
  // The length 6 carries the NUL and what follows it into the string. The literal with \xe9 is
  // split because a following "c" would be read as another hex digit. In the last case the blanks
  // go first, which leaves the carriage return in front and so nothing before the cut.
  for (const Case& c : {Case{"", ""}, Case{"    ", ""}, Case{"   12-25-93", "12-25-93"},
                        Case{"\t12-25-93", "\t12-25-93"}, Case{"ab-cd-ef", "AB-CD-EF"},
                        Case{"12-25-9 ", "12-25-9 "}, Case{"12-25\r93", "12-25"},
                        Case{std::string("12\0-25", 6), "12"},
                        Case{"d\xe9"
                             "c",
                             "D\xe9"
                             "C"},
                        Case{"  \r12-25-93", ""}}) {
    EXPECT_EQ(tail_as_seen(c.raw).view(), c.seen) << c.raw;
  }
}

class SettleTargetDate : public RunFixture {
 protected:
  // The target date, or the screen's text when the run ended.
  std::string settle(const std::string& tail) {
    environment().command_tail = tail;
    whole_run = std::make_unique<quoplem::Run>(environment());
    quoplem::Run& run = *whole_run;
    run.console.take_over();
    run.console.clear_screen();
    run.console.set_foreground(4, Site{});
    std::optional<Text> date = settle_target_date(run);
    ended = !date;
    if (ended) return screen.text();
    EXPECT_EQ(screen.text(), "") << "nothing is shown for an accepted date";
    return std::string(date->view());
  }
  bool ended = false;
};

TEST_F(SettleTargetDate, TailsAcceptedOrTurnedAway) {
  // Differs from the dates in the tails below, so a default cannot pass for an accepted tail.
  clock.date = Date{2026, 12, 23};
  struct Case {
    std::string tail;
    bool accepted;
    std::string result;  // target_date, or the two lines shown
  };
  // Only the third and sixth characters decide, so "12-25-" and "ab-cd-ef" pass. "12-255-93" is
  // cut to "12-255-9", whose sixth character is "5", and the message shows the cut text.
  for (const Case& c : {
           Case{"", true, "12-23-26"},
           Case{"     ", true, "12-23-26"},
           Case{"12-25-93", true, "12-25-93"},
           Case{"12-25-", true, "12-25-"},
           Case{"12-25-9", true, "12-25-9"},
           Case{"12-25-9 ", true, "12-25-9 "},
           Case{"12-25-1993", true, "12-25-19"},
           Case{"12-25-93 and more words", true, "12-25-93"},
           Case{"ab-cd-ef", true, "AB-CD-EF"},
           Case{"   12-25-93", true, "12-25-93"},
           Case{"1-5-93", false, "1-5-93 is not a valid date.\nFormat is mm-dd-yy."},
           Case{"12-25", false, "12-25 is not a valid date.\nFormat is mm-dd-yy."},
           Case{"12-255-93", false, "12-255-9 is not a valid date.\nFormat is mm-dd-yy."},
           Case{"dec-25-93", false, "DEC-25-9 is not a valid date.\nFormat is mm-dd-yy."},
           Case{"12/25/93", false, "12/25/93 is not a valid date.\nFormat is mm-dd-yy."},
           Case{"12 25 93", false, "12 25 93 is not a valid date.\nFormat is mm-dd-yy."},
       }) {
    EXPECT_EQ(settle(c.tail), c.result) << "tail '" << c.tail << "'";
    // Must follow the settle() call above, which sets `ended` for this case.
    EXPECT_EQ(!ended, c.accepted) << "tail '" << c.tail << "'";
  }
}

// Counting the tab, the third character is "2", so the tail is refused although its visible part
// is a well-formed date.
TEST_F(SettleTargetDate, TurnedAwayLinesAreRedAndALeadingTabIsKept) {
  // The tab is the tail's first character; on the screen it moves to column 9.
  EXPECT_EQ(settle("\t12-25-93"), "        12-25-9 is not a valid date.\nFormat is mm-dd-yy.");
  EXPECT_TRUE(ended);
  EXPECT_EQ(screen.cell(1, 1).colour, (Colour{4, 0}));
  // Column 19 holds the full stop, the last character of the second line.
  EXPECT_EQ(screen.cell(2, 19).colour, (Colour{4, 0}));
}

}  // namespace
}  // namespace quoplem
