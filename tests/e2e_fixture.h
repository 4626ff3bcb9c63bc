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
std::string ShellQuote(const std::string& text);
std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& content);
// Lines joined with CR LF after each, as the interpreter writes its listing.
std::string CrLfLines(const std::vector<std::string>& lines);
// An entry line of the listing: name, extension, size, date, time in their columns.
std::string EntryLine(const std::string& name, const std::string& ext, const std::string& size,
                      const std::string& date, const std::string& time);
// Today in UTC (the program runs with TZ=UTC) as mm-dd-yy.
std::string TodayUtc();

// One expected screen row: literal text, or a regular expression for the whole row.
struct Row {
  std::string text;
  bool pattern = false;
};
inline Row Lit(std::string text) { return Row{std::move(text), false}; }
inline Row Re(std::string pattern) { return Row{std::move(pattern), true}; }
// The free-space line that ends every listing; its number is the machine's.
Row FreeLine();
// The report line of an ordinary failure.
Row FailureLine(const std::string& message);
// A line as print_line leaves it on a screen `width` columns wide.
std::vector<Row> Wrapped(const std::string& line, int width);

// Rows first..last as one line printed from column 1 and wrapped at `width`.
std::string JoinedRows(const ScreenCapture& screen, int first, int last, int width);

// Rows 1.. of the capture against `expected`; rows beyond it must be empty.
testing::AssertionResult ScreenIs(const ScreenCapture& screen, const std::vector<Row>& expected);
// Every non-blank cell of rows first..last has the foreground fg.
testing::AssertionResult RowsInColour(const ScreenCapture& screen, int first, int last, int fg);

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
};

class E2eTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path drive() const { return work_ / "drive"; }
  fs::path work() const { return work_; }
  // A file in the drive with the given content, saved at "YYYY-MM-DD HH:MM" UTC.
  void AddFile(const std::string& relative, const std::string& content, const std::string& saved);
  void SetSaved(const fs::path& path, const std::string& saved);

  // Writes an interpreter in the work folder that logs each call to commands.log,
  // runs `dir_action` (sh text) for the listing command and hands every other
  // command to the real interpreter; returns its path for COMSPEC.
  std::string FakeInterpreter(const std::string& dir_action);
  // sh text: runs the real interpreter with the same arguments.
  std::string RealInterpreterCall() const;
  // sh text: touches gate.reached, saves the terminal settings the interpreter
  // was given, then waits for OpenGate().
  std::string GateAction() const;
  void OpenGate() const;
  bool WaitForGate() const;

  void Start(const RunOptions& options);
  // Forgets the markers of an earlier run, so that Start can be called again.
  void ForgetRun();
  bool WaitDone(Clock::duration deadline = kDeadline) const;
  int Status() const;
  pid_t ProgramPid() const;
  // The user's terminal as the wrapper shell saw it before and after the run.
  testing::AssertionResult TerminalGivenBack() const;
  testing::AssertionResult NoListingLeft() const;

  std::unique_ptr<TmuxScreen> screen_;

 private:
  fs::path work_;
  int starts_ = 0;
};

}  // namespace quoplem::e2e
