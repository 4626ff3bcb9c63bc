// Keys and the scan: a key pressed during a long scan, a key typed ahead, and
// standard input that is not the terminal.
#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

const std::string kFree = "                  99 bytes free";
const std::string kOne = entry_line("ONE", "TXT", "1", "12-25-93", "1:00a");
const std::string kTwo = entry_line("TWO", "TXT", "2", "12-25-93", "2:00a");
const std::vector<std::string> kHeaderFirst{
    "Directory of /t", "", kOne, kTwo, "        2 file(s)            3 bytes", kFree};
const std::vector<std::string> kEntryFirst{
    kOne, "Directory of /t", "", kTwo, "        2 file(s)            3 bytes", kFree};

// The listing comes from a file of the test instead of a walk of the drive.
class ScanKeysTest : public E2eTest {
 protected:
  std::string listing_interpreter(const std::string& listing, bool gated) {
    write_file(work() / "listing.lis", listing);
    const std::string copy = "cp " + shell_quote(work() / "listing.lis") + " dir.lis";
    return fake_interpreter(gated ? gate_action() + "; " + copy : copy);
  }
  // sh text for after the run: the shell reads a line, as a prompt would get it.
  std::string read_line_after() const {
    return "IFS= read -r line; printf %s \"$line\" > " + shell_quote(work() / "shell.read");
  }
  // Ends the shell's line and gives what it read.
  std::string line_the_shell_read() const {
    screen_->send_keys({"Enter"});
    if (!wait_done()) return "(the shell read nothing)";
    return read_file(work() / "shell.read");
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
      fake_interpreter("cp " + shell_quote(work() / "listing.lis") + " dir.lis");
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"}, .comspec = comspec, .after = read_line_after()}));
  // Once the report has scrolled, the scan is well under way.
  ASSERT_TRUE(wait_until([&] { return screen_->capture().text(1).starts_with("F0"); }))
      << screen_->capture().dump();
  screen_->send_keys_together({GetParam().key, "x", "y"});  // the keys behind it: the shell's
  ASSERT_TRUE(wait_ended());

  // Rows 1-23 hold the last lines: report lines up to the one read last, a blank
  // line, and that line again as the trailer; row 24 is where the cursor stands.
  ScreenCapture screen = screen_->capture();
  const std::string last = screen.text(23);
  std::smatch number;
  ASSERT_TRUE(
      std::regex_match(last, number, std::regex(R"(F(\d{7}) TXT       100 12-25-93  10:05a)")))
      << screen.dump();
  const int stopped_at = std::stoi(number[1]);
  EXPECT_LT(stopped_at, kEntries - 1) << "the scan ran to the end";
  ASSERT_GE(stopped_at, 20) << screen.dump();
  std::vector<Row> expected;
  for (int i = stopped_at - 20; i <= stopped_at; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "F%07d TXT       100 12-25-93  10:05a", i);
    expected.push_back(literal_row(line));
  }
  expected.push_back(literal_row(""));
  expected.push_back(literal_row(last));
  EXPECT_TRUE(screen_is(screen, expected));
  EXPECT_TRUE(rows_in_colour(screen, 1, 25, kCyan));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
  EXPECT_EQ(line_the_shell_read(), "xy");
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
  const std::string comspec = listing_interpreter(cr_lf_lines(c.listing), /*gated=*/true);
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .comspec = comspec}));
  ASSERT_TRUE(wait_for_gate());
  screen_->send_keys({c.key});
  // It waits in the terminal, unseen.
  ASSERT_TRUE(wait_until([&] { return screen_->input_waiting() > 0; }));
  EXPECT_TRUE(screen_is(screen_->capture(), {literal_row(kAnnounce)}));
  open_gate();
  ASSERT_TRUE(wait_done());

  std::vector<Row> expected{literal_row(kHeading)};
  for (const std::string& line : c.report) expected.push_back(literal_row(line));
  EXPECT_TRUE(screen_is(screen_->capture(), expected));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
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

// Keys typed before the run and while the listing is written wait in the terminal,
// unseen: the first stops the scan after its first line, and the shell gets the rest.
TEST_F(ScanKeysTest, KeysTypedBeforeAndDuringTheRunStopTheScanAndTheRestReachTheShell) {
  const std::string comspec = listing_interpreter(cr_lf_lines(kHeaderFirst), /*gated=*/true);
  const std::string ready = shell_quote(work() / "typed.ready");
  const std::string go = shell_quote(work() / "typed.go");
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"},
             .comspec = comspec,
             .before = "touch " + ready + "; while [ ! -e " + go + " ]; do sleep 0.02; done",
             .after = read_line_after()}));
  ASSERT_TRUE(wait_until([&] { return fs::exists(work() / "typed.ready"); }));
  screen_->send_text("ab");
  ASSERT_TRUE(screen_->wait_for_text("ab"));  // echoed: the shell's terminal still
  write_file(work() / "typed.go", "");

  ASSERT_TRUE(wait_for_gate());
  screen_->send_keys({"Up"});
  screen_->send_text("cd");
  ASSERT_TRUE(wait_until([&] { return screen_->input_waiting() == 2 + 3 + 2; }));
  EXPECT_TRUE(screen_is(screen_->capture(), {literal_row(kAnnounce)})) << "keys shown";
  open_gate();

  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(screen_is(screen_->capture(),
                        {literal_row(kHeading), literal_row(""), literal_row("Directory of /t")}));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(terminal_given_back());
  EXPECT_EQ(line_the_shell_read(), "b\x1b[Acd");
}

// Standard input that is not the terminal: each poll reads one byte from it.
TEST_F(ScanKeysTest, InputFromAFileStopsTheScanAtItsFirstByte) {
  write_file(work() / "keys.txt", "k");
  const std::string comspec = listing_interpreter(cr_lf_lines(kHeaderFirst), /*gated=*/false);
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"}, .comspec = comspec, .stdin_redirect = "< keys.txt"}));
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(screen_is(screen_->capture(),
                        {literal_row(kHeading), literal_row(""), literal_row("Directory of /t")}));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

TEST_F(ScanKeysTest, EndOfInputEndsTheRunWithoutTrailerAndKeepsTheListing) {
  const std::string listing = cr_lf_lines(kEntryFirst);
  const std::string comspec = listing_interpreter(listing, /*gated=*/false);
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"}, .comspec = comspec, .stdin_redirect = "< /dev/null"}));
  ASSERT_TRUE(wait_done());
  // The first line is treated before the poll meets the end of input.
  EXPECT_TRUE(screen_is(screen_->capture(), {literal_row(kHeading), literal_row(kOne)}));
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(read_file(drive() / "dir.lis"), listing);
  EXPECT_TRUE(terminal_given_back());
}

}  // namespace
}  // namespace quoplem::e2e
