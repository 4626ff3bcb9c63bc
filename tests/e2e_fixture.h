// A whole run of quoplem on a tmux screen, against a drive in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tmux_screen.h"

namespace quoplem::e2e {

namespace fs = std::filesystem;

// Single-quoted for sh.
std::string shell_quote(const std::string& text);
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);
// Lines joined with CR LF after each, as the interpreter writes its listing.
std::string cr_lf_lines(const std::vector<std::string>& lines);
// An entry line of the listing: name, extension, size, date, time in their columns.
std::string entry_line(const std::string& name, const std::string& ext, const std::string& size,
                       const std::string& date, const std::string& time);
// Today in UTC (the program runs with TZ=UTC) as mm-dd-yy.
std::string today_utc();

// One expected screen row: literal text, or a regular expression for the whole row.
struct Row {
  std::string text;
  bool pattern = false;
};
inline Row literal_row(std::string text) { return Row{std::move(text), false}; }
inline Row pattern_row(std::string pattern) { return Row{std::move(pattern), true}; }
// The free-space line that ends every listing; its number is the machine's.
Row free_line();
// The report line of an ordinary failure.
Row failure_line(const std::string& message);
// A line as print_line leaves it on a screen `width` columns wide.
std::vector<Row> wrapped(const std::string& line, int width);

// Rows first..last as one line printed from column 1 and wrapped at `width`.
std::string joined_rows(const ScreenCapture& screen, int first, int last, int width);

// Rows 1.. of the capture against `expected`; rows beyond it must be empty.
testing::AssertionResult screen_is(const ScreenCapture& screen, const std::vector<Row>& expected);
// Every non-blank cell of rows first..last has the foreground fg.
testing::AssertionResult rows_in_colour(const ScreenCapture& screen, int first, int last, int fg);

inline constexpr int kRed = 31;    // PC colour 4
inline constexpr int kGreen = 32;  // PC colour 2
inline constexpr int kCyan = 36;   // PC colour 3

struct RunOptions {
  int width = 80;
  int height = 25;
  std::vector<std::string> args{};
  std::optional<std::string> comspec{};  // the COMSPEC= entry; none when empty
  std::string stdin_redirect{};          // shell redirection, e.g. "< /dev/null"
  std::string stdout_file{};             // in the work folder; the terminal when empty
  std::string before{};                  // shell text run just before the program
  std::string after{};                   // shell text run after the program ends
  std::string program{};                 // the program to start; the built quoplem when empty
};

class E2eTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path drive() const { return work_ / "drive"; }
  fs::path work() const { return work_; }
  // A file in the drive with the given content, saved at "YYYY-MM-DD HH:MM" UTC.
  void add_file(const std::string& relative, const std::string& content, const std::string& saved);
  void set_saved(const fs::path& path, const std::string& saved);

  // Writes an interpreter in the work folder that logs each call to commands.log,
  // runs `dir_action` (sh text) for the listing command and hands every other
  // command to the real interpreter; returns its path for COMSPEC.
  std::string fake_interpreter(const std::string& dir_action);
  // sh text: runs the real interpreter with the same arguments.
  std::string real_interpreter_call() const;
  // sh text: touches gate.reached, saves the terminal settings the interpreter
  // was given (to stty.interpreter; stty.lent holds what they should be), then waits
  // for open_gate().
  std::string gate_action() const;
  void open_gate() const;
  bool wait_for_gate() const;

  void start(const RunOptions& options);
  // Forgets the markers of an earlier run, so that Start can be called again.
  void forget_run();
  bool wait_done(Clock::duration deadline = kDeadline) const;
  int status() const;
  pid_t program_pid() const;
  // The user's terminal as the wrapper shell saw it before and after the run.
  testing::AssertionResult terminal_given_back() const;
  testing::AssertionResult no_listing_left() const;

  std::unique_ptr<TmuxScreen> screen_;

 private:
  fs::path work_;
  int starts_ = 0;
};

}  // namespace quoplem::e2e
