#include "report/listing_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "report/listing_capture.h"
#include "report/listing_reader.h"
#include "support/fixtures/run_fixture.h"
#include "support/lines.h"

namespace quoplem {
namespace {

using test_support::cr_lf_lines;
using test_support::MemoryScreen;
using test_support::RunFixture;
using test_support::write_file;

class ScanTest : public RunFixture {
 protected:
  // Scans `listing` for `target` on the memory screen; true when the run ended inside.
  bool scan(const std::string& listing, const std::string& target) {
    write_file(drive + "/dir.lis", listing);
    run = std::make_unique<quoplem::Run>(environment());
    run->console.take_over();
    run->target_date = Text(target, Site{});
    run->file_table.open_for_reading(drive + "/dir.lis", kListingFileNumber, Site{});
    return scan_listing(*run) == ScanEnd::kInputEnded;
  }
  std::unique_ptr<quoplem::Run> run;
};

// The date test of every line: columns 24 to 31 against the target, byte for byte,
// nothing trimmed, equal only with equal length.
TEST(DateMatches, TheDateColumnsEqualTheTargetByteForByte) {
  struct Case {
    std::string line;
    std::string target;
    bool matches;
  };
  const std::string lead = "A        TXT         1 ";  // columns 1 to 23
  const Case cases[] = {
      {lead + "12-25-93  9:00a", "12-25-93", true},
      {lead + "12-25-93", "12-25-93", true},  // ends with the date
      {lead + "12-25-93  9:00a", "12-25-94", false},
      {lead + "02-25-93  9:00a", "12-25-93", false},
      {lead + " 1-25-93  9:00a", "01-25-93", false},  // a blank is no zero
      {lead + "\x80\xff-25-93", "\x80\xff-25-93", true},
      {lead + "\xff\x80-25-93", "\x7f\x80-25-93", false},
      {"A       TXT         1 12-25-93  9:00a", "12-25-93", false},  // one column early
      {lead + "12-25-9", "12-25-93", false},  // the line ends inside the field
      {lead + "12-25-9", "12-25-9", true},
      {lead + "12-25-93", "12-25-9", false},
      {lead + "12-25-", "12-25-", true},
      {lead + "12-25-9", "12-25-", false},
      {"", "12-25-93", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_matches(c.line, c.target), c.matches) << c.line << " / " << c.target;
  }
}

// A header is only remembered, and the next one overwrites it: /d and /d/two go unshown because no
// match follows before /d/one and /d/three. DIR.LIS is skipped on name and extension together, so
// DIR.TXT and DIRS.LIS still show. In the line starting with G, columns 9, 13, 23 and 32 hold Y,
// Z, W and V, which come out as blanks.
TEST_F(ScanTest, HeadersShowOnceBeforeTheirFirstMatchAndTheOwnEntryIsPassedOver) {
  std::string listing = cr_lf_lines({
      "EARLY    TXT        10 12-25-93  10:00a",  // before any header: no header shown
      "Directory of /d",
      "",
      "A        TXT        10 12-24-93  10:00a",  // no match: /d never shows
      "Directory of /d/one",
      "B        TXT        20 12-25-93  11:00a",
      "C        TXT        30 12-25-93  11:01a",
      "DIR      LIS         0 12-25-93  11:02a",
      "   12-25-93 12-25-93 12-25-93 12-25-93",  // three blanks: never shown
      "Directory of /d/two",
      "Directory of /d/three",
      "DIR      TXT         5 12-25-93  11:03a",
      "DIRS     LIS         6 12-25-93  11:04a",
      "DIR      LIS         0 12-25-93  11:05a",
      " Directory of /d/four  12-25-93",  // a blank first: not a header
      "DIRECTORY OF /d/five",
      "directory of /d/six",
      "GxxxxxxxYTXTZ      123W12-25-93V10:00a and more",
      "  LEAD   TXT         7 12-25-93   1:00p",  // two blanks: still an entry
      "F        TXT         1 12-25-93",          // 31 characters: empty time
      "F        TXT         1 12-25-9",           // 30: too short for an eight-character date
      "         2 file(s)        46912 bytes",
  });
  ASSERT_FALSE(scan(listing, "12-25-93"));
  // Row 13 is the trailer's blank line and row 14 the last line read, which treat_line passed over
  // for its three leading blanks.
  EXPECT_EQ(screen.text(),
            "These are all the files saved on 12-25-93.\n"
            "EARLY    TXT        10 12-25-93  10:00a\n"
            "Directory of /d/one\n"
            "B        TXT        20 12-25-93  11:00a\n"
            "C        TXT        30 12-25-93  11:01a\n"
            "Directory of /d/three\n"
            "DIR      TXT         5 12-25-93  11:03a\n"
            "DIRS     LIS         6 12-25-93  11:04a\n"
            " Directo y o  /d/four  12-25-93\n"
            "Gxxxxxxx TXT       123 12-25-93 10:00a\n"
            "  LEAD   TXT         7 12-25-93   1:00p\n"
            "F        TXT         1 12-25-93\n"
            "\n"
            "         2 file(s)        46912 bytes");
  // A blank-led "Directory" line is an entry like any other: its columns 24-31 match,
  // and it shows with columns 9, 13 and 23 blanked.
  EXPECT_EQ(screen.cell(1, 1).colour, (Colour{2, 0}));
  EXPECT_EQ(screen.cell(2, 1).colour, (Colour{3, 0}));
  EXPECT_EQ(screen.cell(14, 10).colour, (Colour{3, 0}));
  EXPECT_EQ(run->console.position(), (Position{15, 1}));
}

// The date field is cut short with the line: 29 characters leave columns 24 to 29, which equal the
// six-character target. One character more gives 12-25-9, and the whole field is compared, not its
// start.
TEST_F(ScanTest, ShortTargetDatesMatchOnlyLinesOfTheirLength) {
  std::string listing = cr_lf_lines({
      "Directory of /d",
      "SIX      TXT         1 12-25-",    // 29 characters
      "SEVEN    TXT         1 12-25-9",   // 30
      "EIGHT    TXT         1 12-25-93",  // 31
      "LONG     TXT         1 12-25-93  9:00a",
  });
  ASSERT_FALSE(scan(listing, "12-25-"));
  EXPECT_EQ(screen.row_text(2), "Directory of /d");
  EXPECT_EQ(screen.row_text(3), "SIX      TXT         1 12-25-");
  EXPECT_EQ(screen.row_text(4), "");
  // Shown by the trailer as the last line read, not as a match.
  EXPECT_EQ(screen.row_text(5), "LONG     TXT         1 12-25-93  9:00a");
}

TEST_F(ScanTest, SevenCharacterTarget) {
  ASSERT_FALSE(
      scan(cr_lf_lines({"SEVEN    TXT         1 12-25-9", "EIGHT    TXT         1 12-25-93"}),
           "12-25-9"));
  EXPECT_EQ(screen.row_text(2), "SEVEN    TXT         1 12-25-9");
  EXPECT_EQ(screen.row_text(3), "");
}

TEST_F(ScanTest, AKeyStopsTheScanAfterTheLineInProgress) {
  std::vector<std::string> lines;
  lines.reserve(50);
  for (int i = 0; i < 50; ++i)
    lines.push_back("L" + std::to_string(i) + "       TXT         1 12-25-93  1:00p");
  keyboard.keys = {"", "", "\x03"};  // Ctrl-C at the third poll
  ASSERT_FALSE(scan(cr_lf_lines(lines), "12-25-93"));
  EXPECT_EQ(screen.row_text(4), "L2       TXT         1 12-25-93  1:00p");
  EXPECT_EQ(screen.row_text(5), "");
  EXPECT_EQ(screen.row_text(6), "L2       TXT         1 12-25-93  1:00p");
  EXPECT_EQ(screen.row_text(7), "");
}

// The date is tested first, and a header line is a header line whatever its columns 24
// to 31 hold: the target date too.
TEST_F(ScanTest, AHeaderLineIsOneAlsoWithTheDateInItsDateColumns) {
  ASSERT_FALSE(
      scan(cr_lf_lines({"Directory of /d/folder/12-25-93", "A        TXT         1 12-25-93",
                        "Directory of /d/folder/12-24-93", "Directory of /d/other",
                        "B        TXT         1 12-25-93"}),
           "12-25-93"));
  EXPECT_EQ(screen.text(),
            "These are all the files saved on 12-25-93.\n"
            "Directory of /d/folder/12-25-93\nA        TXT         1 12-25-93\n"
            "Directory of /d/other\nB        TXT         1 12-25-93\n\n"
            "B        TXT         1 12-25-93");
}

const char* const kThreeLines[] = {"Directory of /d", "A        TXT         1 12-25-93", "last"};

// While the keyboard tells that nothing was typed the poll is left out, and the report
// is the same.
TEST_F(ScanTest, NoPollWhileTheKeyboardTellsThatNothingWasTyped) {
  keyboard.set_quiet(true);
  ASSERT_FALSE(scan(cr_lf_lines({std::begin(kThreeLines), std::end(kThreeLines)}), "12-25-93"));
  EXPECT_EQ(std::count(keyboard.log.begin(), keyboard.log.end(), "poll"), 0);
  EXPECT_EQ(screen.text(),
            "These are all the files saved on 12-25-93.\nDirectory of /d\n"
            "A        TXT         1 12-25-93\n\nlast");
}

// Redirected input is read after every line, whatever the keyboard tells.
TEST_F(ScanTest, RedirectedInputIsReadAfterEveryLineWhileTheKeyboardIsQuiet) {
  keyboard.set_quiet(true);
  kind.input_is_console = false;
  streams.in = "k";
  ASSERT_FALSE(scan(cr_lf_lines({std::begin(kThreeLines), std::end(kThreeLines)}), "12-25-93"));
  EXPECT_EQ(streams.in, "") << "read after the first line";
  EXPECT_EQ(screen.text(), "These are all the files saved on 12-25-93.\n\nDirectory of /d");
}

TEST_F(ScanTest, KeysTypedAheadStopAfterTheFirstLine) {
  // The length is given because the key starts with a NUL byte, at which a plain C string would
  // end and look like no key.
  keyboard.keys = {std::string("\0\x3B", 2)};  // F1, waiting since before the scan
  ASSERT_FALSE(
      scan(cr_lf_lines({"Directory of /d", "A        TXT         1 12-25-93  1:00p"}), "12-25-93"));
  EXPECT_EQ(screen.text(), "These are all the files saved on 12-25-93.\n\nDirectory of /d");
}

TEST_F(ScanTest, AKeyWaitingAtTheLastLineIsTakenAndTheEndDecides) {
  // The poll is made even though listing_at_end() is already true; without it the key would stay
  // in the queue.
  keyboard.keys = {"x"};
  ASSERT_FALSE(scan(cr_lf_lines({"only line"}), "12-25-93"));
  EXPECT_TRUE(keyboard.keys.empty());
  EXPECT_EQ(screen.text(), "These are all the files saved on 12-25-93.\n\nonly line");
}

// NUL bytes are dropped and not counted; a long run of them is polled within the
// line, and a key there ends the line and the scan as after any line.
TEST_F(ScanTest, AKeyDuringARunOfNulBytesEndsTheLineThereAndTheScan) {
  const std::string nuls(10 * ListingReader::kNulsPerPoll, '\0');
  keyboard.keys = {"", "", "", "q"};  // after the first line, then 64, 128, 192 Ki NULs in
  ASSERT_FALSE(scan("Directory of /d\r\npart" + nuls + "rest\r\nlast\r\n", "12-25-93"));
  EXPECT_EQ(screen.text(), "These are all the files saved on 12-25-93.\n\npart");
  EXPECT_TRUE(keyboard.keys.empty());
  // ended_by_key() keeps scan_listing from polling again after the cut line; otherwise there would
  // be a fifth poll.
  EXPECT_EQ(std::count(keyboard.log.begin(), keyboard.log.end(), "poll"), 4)
      << "once after the first line, three times within the second";
}

TEST_F(ScanTest, NulBytesWithoutAKeyAreReadThroughToTheEnd) {
  const std::string nuls(3 * ListingReader::kNulsPerPoll, '\0');
  ASSERT_FALSE(scan(cr_lf_lines({"Directory of /d", "A        TXT         1 12-25-93  1:00p" + nuls,
                                 "   1 file(s)"}) +
                        nuls,
                    "12-25-93"));
  // The NUL bytes after the last line end make one more line, empty: the trailer's.
  EXPECT_EQ(screen.text(),
            "These are all the files saved on 12-25-93.\nDirectory of /d\n"
            "A        TXT         1 12-25-93  1:00p");
  // Blank rows at the end do not show in text(), so the cursor proves the trailer: rows 4 and 5
  // are its blank line and the empty last line.
  EXPECT_EQ(run->console.position(), (Position{6, 1}));
}

TEST_F(ScanTest, RedirectedInputCountsOneByteAsAKeyAndItsEndEndsTheRun) {
  kind.input_is_console = false;
  streams.in = "";
  EXPECT_TRUE(scan(cr_lf_lines({"A        TXT         1 12-25-93  1:00p", "second"}), "12-25-93"));
  EXPECT_EQ(screen.text(),
            "These are all the files saved on 12-25-93.\nA        TXT         1 12-25-93  1:00p");
}

TEST_F(ScanTest, RedirectedInputEndingInARunOfNulBytesEndsTheRunThereWithoutTheLine) {
  kind.input_is_console = false;
  streams.in = "";
  const std::string nuls(2 * ListingReader::kNulsPerPoll, '\0');
  EXPECT_TRUE(
      scan(cr_lf_lines({"A        TXT         1 12-25-93  1:00p" + nuls, "second"}), "12-25-93"));
  EXPECT_EQ(screen.text(), "These are all the files saved on 12-25-93.");
}

TEST_F(ScanTest, RedirectedInputByteStopsTheScan) {
  kind.input_is_console = false;
  streams.in = "k";
  EXPECT_FALSE(scan(cr_lf_lines({"first", "second", "third"}), "12-25-93"));
  EXPECT_EQ(screen.text(), "These are all the files saved on 12-25-93.\n\nfirst");
}

TEST_F(ScanTest, OnFortyColumnsTheHeadingTakesTwoRows) {
  screen = MemoryScreen(40, 25);
  ASSERT_FALSE(scan(cr_lf_lines({"Directory of /a/very/long/folder/name/that/wraps",
                                 "A        TXT         1 12-25-93  1:00p"}),
                    "12-25-93"));
  // The heading's first part takes 33 columns and the date 8 more, 41 in all, so the date moves
  // whole to the next row. The 48-character header is longer than a row and is split at column 40.
  EXPECT_EQ(screen.row_text(1), "These are all the files saved on");
  EXPECT_EQ(screen.row_text(2), "12-25-93.");
  EXPECT_EQ(screen.row_text(3), "Directory of /a/very/long/folder/name/th");
  EXPECT_EQ(screen.row_text(4), "at/wraps");
  EXPECT_EQ(screen.row_text(5), "A        TXT         1 12-25-93  1:00p");
}

TEST_F(ScanTest, AnEmptyListingFailsAfterTheHeading) {
  // The first read fails, and by then scan_listing has printed the heading.
  EXPECT_EQ(test_support::failure_of([&] { scan("", "12-25-93"); }), "Input past end of file");
  EXPECT_EQ(screen.text(), "These are all the files saved on 12-25-93.");
}

}  // namespace
}  // namespace quoplem
