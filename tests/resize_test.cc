// A terminal resized while a run waits or reads: the screen shows the program's own
// cells and nothing else, and what the run writes afterwards keeps to the new size
// (the window above the last row, the room rule), down to the shell's next line.
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

enum class Place {
  kScanReading,   // the scan drops a long run of NUL bytes after a screenful of entries
  kFailurePause,  // a screenful of entries, then a failure, and its pause for a key
};

struct ResizeCase {
  const char* name;
  Place place;
  int width;
  int height;
};
void PrintTo(const ResizeCase& c, std::ostream* out) { *out << c.name; }

constexpr int kEntries = 30;
const std::string kDirectory = "Directory of /d";

// The rows of the text window as the program holds them, the output position on the
// last one: what a line end, a print or a resize does to them.
struct Window {
  std::vector<std::string> rows{""};
  int width = 80;
  int height = 25;

  void fit() {
    while (static_cast<int>(rows.size()) > height - 1) rows.erase(rows.begin());
  }
  void line_end() {
    rows.emplace_back();
    fit();
  }
  void print_line(const std::string& text) {
    rows.back() += text;
    line_end();
  }
  // The rows that no longer fit above the last row go from the top; each row is cut at
  // the new right edge.
  void resize(int new_width, int new_height) {
    width = new_width;
    height = new_height;
    fit();
    for (std::string& row : rows) row.resize(std::min(row.size(), std::size_t(new_width)));
  }
  std::vector<Row> expected() const {
    std::vector<Row> out;
    out.reserve(rows.size());
    for (const std::string& row : rows) out.push_back(literal_row(row));
    return out;
  }
};

class ResizeTest : public E2eTest, public testing::WithParamInterface<ResizeCase> {
 protected:
  // What the run has shown when the test resizes the terminal.
  Window at_the_place() const {
    Window window;
    window.print_line(kHeading);
    window.print_line(kDirectory);
    for (int i = 0; i < kEntries; ++i) window.print_line(entry(i));
    if (GetParam().place == Place::kFailurePause) {
      window.print_line("");
      window.rows.back() = failure_text_;
      window.line_end();
      window.print_line("");
      window.rows.back() = kHitAnyKey;
    }
    return window;
  }

  static std::string entry(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "F%02d", i);
    return entry_line(name, "TXT", "1", "12-25-93", "10:05a");
  }

  void start_run() {
    std::vector<std::string> lines{kDirectory, ""};
    for (int i = 0; i < kEntries; ++i) lines.push_back(entry(i));
    std::string make;
    if (GetParam().place == Place::kScanReading) {
      write_file(work() / "listing.head", cr_lf_lines(lines) + "X");
      write_file(work() / "listing.tail", cr_lf_lines({"", "        5 bytes free"}));
      // Sparse: the NUL bytes cost no disk, and the scan drops them until a key stops it.
      make = "cat " + shell_quote(work() / "listing.head") +
             " > dir.lis; truncate -s +1T dir.lis; cat " + shell_quote(work() / "listing.tail") +
             " >> dir.lis";
    } else {
      // A line longer than a text may be fails the run after the entries.
      lines.push_back(std::string(40000, 'x'));
      write_file(work() / "listing", cr_lf_lines(lines));
      make = "cp " + shell_quote(work() / "listing") + " dir.lis";
    }
    ASSERT_NO_FATAL_FAILURE(start({
        .args = {"12-25-93"},
        .comspec = fake_interpreter(make),
        .after = "i=0; while [ ! -e shell.go ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); "
                 "done; echo next",
        .shell_messages_aside = true,
    }));
  }

  bool reach_the_place() {
    return wait_until([&] {
      ScreenCapture screen = screen_->capture();
      if (GetParam().place == Place::kFailurePause) {
        // The failure line, its address and all, as the screen shows it.
        if (screen.text(24) != kHitAnyKey) return false;
        failure_text_ = screen.text(22);
        if (!std::regex_match(failure_text_,
                              std::regex(failure_line("Illegal function call").text)))
          return false;
      }
      return static_cast<bool>(screen_is(screen, at_the_place().expected()));
    });
  }

  std::string failure_text_;
};

TEST_P(ResizeTest, TheScreenIsTheProgramsAloneAndTheRestKeepsToTheNewSize) {
  const ResizeCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_run());
  ASSERT_TRUE(reach_the_place()) << screen_->capture().dump();

  Window window = at_the_place();
  ASSERT_TRUE(screen_->resize(c.width, c.height));
  window.resize(c.width, c.height);
  // Shown again at the new size, and nothing beside it: old rows that the terminal
  // brought in, or that moved, are gone.
  EXPECT_TRUE(wait_until([&] {
    return static_cast<bool>(screen_is(screen_->capture(), window.expected()));
  })) << screen_is(screen_->capture(), window.expected());

  ASSERT_NO_FATAL_FAILURE(end_run([] { return true; }, [&] { return type_keys({"x"}); }));
  if (c.place == Place::kScanReading) {
    window.print_line("");  // one blank, which the screen shows as an empty row
    window.print_line("X");
  } else {
    window.line_end();  // the pause ends with a line end after its key
  }
  ScreenCapture screen = screen_->capture();
  EXPECT_EQ(screen.height(), c.height);
  EXPECT_TRUE(screen_is(screen, window.expected()));
  const PaneState state = screen_->state();
  EXPECT_EQ(state.cursor_row, static_cast<int>(window.rows.size())) << screen.dump();
  EXPECT_EQ(state.cursor_column, 1) << screen.dump();
  EXPECT_EQ(status(), c.place == Place::kFailurePause ? 1 : 0);
  EXPECT_TRUE(terminal_given_back());

  // The shell's next line on the row after the output, the last row still free.
  write_file(work() / "shell.go", "");
  ASSERT_TRUE(wait_done());
  window.rows.back() = "next";
  screen = screen_->capture();
  EXPECT_TRUE(screen_is(screen, window.expected()));
  EXPECT_LT(static_cast<int>(window.rows.size()), c.height) << screen.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ResizeTest,
    testing::Values(ResizeCase{"GrowWhileScanning", Place::kScanReading, 100, 30},
                    ResizeCase{"ShrinkWhileScanning", Place::kScanReading, 60, 15},
                    ResizeCase{"GrowInTheFailurePause", Place::kFailurePause, 132, 43},
                    ResizeCase{"ShrinkInTheFailurePause", Place::kFailurePause, 60, 15}),
    [](const testing::TestParamInfo<ResizeCase>& p) { return p.param.name; });

}  // namespace
}  // namespace quoplem::e2e
