// The live count on a real terminal: quoplem-cmd run in a tmux pane.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "gtest/gtest.h"
#include "support/files.h"
#include "support/fixtures/lacking.h"
#include "support/tmux_screen.h"

namespace quoplem::interpreter {
namespace {

using test_support::make_file;
using test_support::make_folder;
using test_support::read_file;
using test_support::run_command;
using test_support::ScreenCapture;
using test_support::TempDir;
using test_support::TmuxScreen;
using test_support::wait_until;
using test_support::write_file;

// A drive of 40 folders; with a wait of 40 ms before each folder (QUOPLEM_WALK_DELAY_MS
// of the interpreter's test build) the listing takes well over a second on one thread.
void make_slow_drive(const TempDir& drive) {
  for (int i = 0; i < 40; ++i) {
    std::string folder = drive / ("f" + std::to_string(i));
    make_folder(folder);
    make_file(folder + "/a.txt", 1, 0);
    make_file(folder + "/b.txt", 1, 0);
  }
}

// Runs the listing in a pane below a line "announce", then prints "after"; the pane's
// whole output is recorded in `work`/pane. `progress`: the QUOPLEM_PROGRESS value, or
// none.
struct PaneRun {
  std::vector<std::string> seen_during;   // row 2 while the listing was being written
  std::vector<std::string> below_during;  // rows 3 and on, joined, at the same times
  ScreenCapture end;
  std::string pane_bytes;
};

// With `kill_signal`, that signal ends the interpreter once a count has shown.
PaneRun run_in_pane(const TempDir& drive, const TempDir& work, const char* progress, int width = 80,
                    int kill_signal = 0) {
  PaneRun result;
  TmuxScreen screen(width, 25, work / "socket");
  std::string env = std::string("env -i TZ=UTC QUOPLEM_WALK_THREADS=1 QUOPLEM_WALK_DELAY_MS=40 ") +
                    "QUOPLEM_DRIVE='" + drive.path() + "' " +
                    (progress ? std::string("QUOPLEM_PROGRESS=") + progress + " " : "");
  std::string script = "cd '" + drive.path() + "' && until [ -e '" + work / "go" +
                       "' ]; do sleep 0.05; done; printf 'announce\\n'; " + env + "'" +
                       QUOPLEM_HOOKED_CMD_PATH + "' /C 'dir /-p/s > dir.lis' >'" + work / "out" +
                       "' 2>'" + work / "err" + "' & echo \\$! > '" + work / "pid" +
                       "'; wait; printf 'after\\n'; touch '" + work / "done" + "'; sleep 60";
  EXPECT_TRUE(screen.start({"sh -c \"" + script + "\""}));
  EXPECT_EQ(screen.tmux({"pipe-pane", "-t", "s", "-o", "cat >> '" + work / "pane" + "'"}).status,
            0);
  write_file(work / "go", "");
  wait_until(
      [&] {
        ScreenCapture now = screen.capture();
        if (now.text(1) == "announce" && now.text(2) != "after") {
          if (kill_signal != 0 && !now.text(2).empty()) {
            std::string pid = read_file(work / "pid");
            long number =
                pid.empty() || pid.back() != '\n' ? 0 : std::strtol(pid.c_str(), nullptr, 10);
            if (number > 1) kill(static_cast<pid_t>(number), kill_signal);  // never a group
          }
          result.seen_during.push_back(now.text(2));
          std::string below;
          for (int row = 3; row <= now.height(); ++row) below += now.text(row);
          result.below_during.push_back(below);
        }
        return run_command({"test", "-e", work / "done"}).status == 0;
      },
      test_support::kDeadline);
  EXPECT_TRUE(screen.wait_for_text("after"));
  result.end = screen.capture();
  result.pane_bytes = read_file(work / "pane");
  return result;
}

TEST(ProgressTest, CountShowsBelowTheAnnounceLineAndIsErased) {
  QUOPLEM_NEEDS_COMMAND("tmux");
  TempDir drive;
  TempDir work;
  make_slow_drive(drive);
  PaneRun run = run_in_pane(drive, work, "1");

  const std::regex count_line("  [0-9]+ folders, [0-9]+ files listed");
  bool counted = false;
  for (const std::string& row : run.seen_during) {
    if (std::regex_match(row, count_line)) counted = true;
  }
  EXPECT_TRUE(counted) << "no count among " << run.seen_during.size() << " screens";
  // Erased at the end: what follows stands on the same line, from column 1.
  EXPECT_EQ(run.end.text(1), "announce") << run.end.dump();
  EXPECT_EQ(run.end.text(2), "after") << run.end.dump();
  EXPECT_EQ(run.end.text(3), "") << run.end.dump();
  // The bytes: CR and the row noted (DECSC), the count, erase to the end of the line;
  // then back to that row (DECRC) for each count; at the end back there and erase.
  const std::regex shown(
      "announce\r\n\r\0337  [0-9]+ folders, [0-9]+ files listed\033\\[K"
      "(\0338  [0-9]+ folders, [0-9]+ files listed\033\\[K)*\0338\033\\[Kafter");
  EXPECT_TRUE(std::regex_search(run.pane_bytes, shown)) << run.pane_bytes;
  // Only the terminal got it.
  EXPECT_EQ(read_file(work / "out"), "");
  EXPECT_EQ(read_file(work / "err"), "");
  std::string listing = read_file(drive / "dir.lis");
  EXPECT_EQ(listing.find(" folders, "), std::string::npos);
  EXPECT_NE(listing.find("     Total files listed:\r\n"), std::string::npos);
  EXPECT_NE(listing.find("Directory of " + drive.path() + "/f39\r\n"), std::string::npos);
}

// On a terminal narrower than the count, the count is cut short of the last column:
// it never wraps, so each update stays on its row and the end erases all of it.
TEST(ProgressTest, CountOnANarrowTerminalStaysOnItsRow) {
  QUOPLEM_NEEDS_COMMAND("tmux");
  TempDir drive;
  TempDir work;
  make_slow_drive(drive);
  PaneRun run = run_in_pane(drive, work, "1", 20);

  // With at most 40 folders the cut comes after the first digit of the files.
  const std::regex cut_count("  ([0-9]+) folders, ([0-9]+).*");
  bool counted = false;
  for (std::size_t i = 0; i < run.seen_during.size(); ++i) {
    const std::string& row = run.seen_during[i];
    std::smatch m;
    if (!row.empty()) {
      ASSERT_TRUE(std::regex_match(row, m, cut_count)) << row;
      const std::string whole = "  " + m[1].str() + " folders, " + m[2].str() + " files listed";
      EXPECT_EQ(row, whole.substr(0, 19));
    }
    EXPECT_EQ(run.below_during[i], "") << "the count wrapped onto the rows below";
    if (!row.empty()) counted = true;
  }
  EXPECT_TRUE(counted) << "no count among " << run.seen_during.size() << " screens";
  EXPECT_EQ(run.end.text(1), "announce") << run.end.dump();
  EXPECT_EQ(run.end.text(2), "after") << run.end.dump();
  EXPECT_EQ(run.end.text(3), "") << run.end.dump();
}

// Ended by a signal, the interpreter takes its count away: the shell's next words do
// not land after it.
TEST(ProgressTest, CountIsErasedWhenASignalEndsTheListing) {
  QUOPLEM_NEEDS_COMMAND("tmux");
  for (int signal_number : {SIGTERM, SIGHUP, SIGUSR1}) {
    TempDir drive;
    TempDir work;
    make_slow_drive(drive);
    PaneRun run = run_in_pane(drive, work, "1", 80, signal_number);
    bool counted = false;
    for (const std::string& row : run.seen_during) counted = counted || !row.empty();
    EXPECT_TRUE(counted);
    EXPECT_EQ(run.end.text(2), "after") << strsignal(signal_number) << run.end.dump();
  }
}

TEST(ProgressTest, NothingShowsUnlessAsked) {
  QUOPLEM_NEEDS_COMMAND("tmux");
  for (const char* progress : {static_cast<const char*>(nullptr), "0"}) {
    TempDir drive;
    TempDir work;
    make_slow_drive(drive);
    PaneRun run = run_in_pane(drive, work, progress);
    EXPECT_FALSE(run.seen_during.empty());
    for (const std::string& row : run.seen_during) EXPECT_EQ(row, "") << row;
    EXPECT_EQ(run.end.text(2), "after") << run.end.dump();
    EXPECT_EQ(run.pane_bytes.find("listed"), std::string::npos) << run.pane_bytes;
    EXPECT_EQ(run.pane_bytes.find("\x1b[K"), std::string::npos) << run.pane_bytes;
  }
}

}  // namespace
}  // namespace quoplem::interpreter
