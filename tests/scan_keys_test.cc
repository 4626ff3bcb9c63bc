// Keys and the scan: a key pressed during a long scan, a key typed ahead, and
// standard input that is not the terminal.
#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace quoplem::e2e {
namespace {

const std::string kHeading = "These are all the files saved on 12-25-93.";
const std::string kFree = "                  99 bytes free";
const std::string kOne = EntryLine("ONE", "TXT", "1", "12-25-93", "1:00a");
const std::string kTwo = EntryLine("TWO", "TXT", "2", "12-25-93", "2:00a");
const std::vector<std::string> kHeaderFirst{
    "Directory of /t", "", kOne, kTwo, "        2 file(s)            3 bytes", kFree};
const std::vector<std::string> kEntryFirst{
    kOne, "Directory of /t", "", kTwo, "        2 file(s)            3 bytes", kFree};

// The listing comes from a file of the test instead of a walk of the drive.
class ScanKeysTest : public E2eTest {
 protected:
  std::string ListingInterpreter(const std::string& listing, bool gated) {
    WriteFile(work() / "listing.lis", listing);
    const std::string copy = "cp " + ShellQuote(work() / "listing.lis") + " dir.lis";
    return FakeInterpreter(gated ? GateAction() + "; " + copy : copy);
  }
};

struct DuringScanCase {
  const char* name;
  std::string key;
};
void PrintTo(const DuringScanCase& c, std::ostream* out) { *out << c.name; }

class KeyDuringScanTest : public ScanKeysTest,
                          public testing::WithParamInterface<DuringScanCase> {};

TEST_P(KeyDuringScanTest, StopsAfterTheLineInProgress) {
  // Enough matching lines that the scan takes far longer than a key needs to arrive.
  constexpr int kEntries = 500000;
  {
    std::ofstream out(work() / "listing.lis", std::ios::binary);
    out << "Directory of /big\r\n\r\n";
    char line[64];
    for (int i = 0; i < kEntries; ++i) {
      std::snprintf(line, sizeof line, "F%07d TXT       100 12-25-93  10:05a\r\n", i);
      out << line;
    }
    out << "   500000 file(s)     50000000 bytes\r\n" << kFree << "\r\n";
  }
  const std::string comspec =
      FakeInterpreter("cp " + ShellQuote(work() / "listing.lis") + " dir.lis");
  ASSERT_NO_FATAL_FAILURE(Start({.args = {"12-25-93"}, .comspec = comspec}));
  // Once the report has scrolled, the scan is well under way.
  ASSERT_TRUE(WaitUntil([&] { return screen_->Capture().Text(1).starts_with("F0"); }))
      << screen_->Capture().Dump();
  screen_->SendKeys({GetParam().key});
  ASSERT_TRUE(WaitDone());

  // Rows 1-23 hold the last lines: report lines up to the one read last, a blank
  // line, and that line again as the trailer; row 24 is where the cursor stands.
  ScreenCapture screen = screen_->Capture();
  const std::string last = screen.Text(23);
  std::smatch number;
  ASSERT_TRUE(
      std::regex_match(last, number, std::regex(R"(F(\d{7}) TXT       100 12-25-93  10:05a)")))
      << screen.Dump();
  const int stopped_at = std::stoi(number[1]);
  EXPECT_LT(stopped_at, kEntries - 1) << "the scan ran to the end";
  ASSERT_GE(stopped_at, 20) << screen.Dump();
  std::vector<Row> expected;
  for (int i = stopped_at - 20; i <= stopped_at; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "F%07d TXT       100 12-25-93  10:05a", i);
    expected.push_back(Lit(line));
  }
  expected.push_back(Lit(""));
  expected.push_back(Lit(last));
  EXPECT_TRUE(ScreenIs(screen, expected));
  EXPECT_TRUE(RowsInColour(screen, 1, 25, kCyan));
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(NoListingLeft());
  EXPECT_TRUE(TerminalGivenBack());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDuringScanTest,
                         testing::Values(DuringScanCase{"Letter", "q"},
                                         DuringScanCase{"CtrlC", "C-c"},
                                         DuringScanCase{"CursorDown", "Down"}),
                         [](const testing::TestParamInfo<DuringScanCase>& p) {
                           return p.param.name;
                         });

struct TypedAheadCase {
  const char* name;
  std::string key;
  std::vector<std::string> listing;
  std::vector<std::string> report;  // rows below the heading
};
void PrintTo(const TypedAheadCase& c, std::ostream* out) { *out << c.name; }

class TypedAheadTest : public ScanKeysTest, public testing::WithParamInterface<TypedAheadCase> {};

// A key typed while the interpreter runs waits in the terminal until the scan polls.
TEST_P(TypedAheadTest, StopsAfterTheFirstLineUnlessTheKeyGivesNoText) {
  const TypedAheadCase& c = GetParam();
  const std::string comspec = ListingInterpreter(CrLfLines(c.listing), /*gated=*/true);
  ASSERT_NO_FATAL_FAILURE(Start({.args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(WaitForGate());
  screen_->SendKeys({c.key});
  // The terminal echoes what the interpreter leaves unread: then the key is there.
  ASSERT_TRUE(WaitUntil([&] { return !screen_->Capture().Text(2).empty(); }));
  OpenGate();
  ASSERT_TRUE(WaitDone());

  std::vector<Row> expected{Lit(kHeading)};
  for (const std::string& line : c.report) expected.push_back(Lit(line));
  EXPECT_TRUE(ScreenIs(screen_->Capture(), expected));
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(NoListingLeft());
  EXPECT_TRUE(TerminalGivenBack());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypedAheadTest,
    testing::Values(
        TypedAheadCase{"LetterAfterHeaderLine", "x", kHeaderFirst, {"", "Directory of /t"}},
        TypedAheadCase{"FunctionKeyAfterEntry", "F1", kEntryFirst, {kOne, "", kOne}},
        // Ctrl-Up has no PC key code the scan takes, so the scan goes on to the end.
        TypedAheadCase{"CtrlUpIsPassedOver",
                       "C-Up",
                       kHeaderFirst,
                       {"Directory of /t", kOne, kTwo, "", kFree}}),
    [](const testing::TestParamInfo<TypedAheadCase>& p) { return p.param.name; });

// Standard input that is not the terminal: each poll reads one byte from it.
TEST_F(ScanKeysTest, InputFromAFileStopsTheScanAtItsFirstByte) {
  WriteFile(work() / "keys.txt", "k");
  const std::string comspec = ListingInterpreter(CrLfLines(kHeaderFirst), /*gated=*/false);
  ASSERT_NO_FATAL_FAILURE(
      Start({.args = {"12-25-93"}, .comspec = comspec, .stdin_redirect = "< keys.txt"}));
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(ScreenIs(screen_->Capture(), {Lit(kHeading), Lit(""), Lit("Directory of /t")}));
  EXPECT_EQ(Status(), 0);
  EXPECT_TRUE(NoListingLeft());
  EXPECT_TRUE(TerminalGivenBack());
}

TEST_F(ScanKeysTest, EndOfInputEndsTheRunWithoutTrailerAndKeepsTheListing) {
  const std::string listing = CrLfLines(kEntryFirst);
  const std::string comspec = ListingInterpreter(listing, /*gated=*/false);
  ASSERT_NO_FATAL_FAILURE(
      Start({.args = {"12-25-93"}, .comspec = comspec, .stdin_redirect = "< /dev/null"}));
  ASSERT_TRUE(WaitDone());
  // The first line is treated before the poll meets the end of input.
  EXPECT_TRUE(ScreenIs(screen_->Capture(), {Lit(kHeading), Lit(kOne)}));
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(ReadFile(drive() / "dir.lis"), listing);
  EXPECT_TRUE(TerminalGivenBack());
}

}  // namespace
}  // namespace quoplem::e2e
