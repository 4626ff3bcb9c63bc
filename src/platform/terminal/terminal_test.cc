// The real Terminal on a real terminal: terminal_probe runs in a tmux pane of 80 by 25
// (tmux makes the pty, so no terminal of our own is needed), and the tests read the
// screen back with capture-pane.
#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/fixtures/lacking.h"
#include "support/tmux_screen.h"
#include "support/wait.h"

namespace quoplem {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::read_file_so_far;
using test_support::ScreenCapture;
using test_support::TempDir;
using test_support::TmuxScreen;
using test_support::wait_until;
using test_support::write_file;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The fg;bg;blink of a shown cell, for messages that say which cell is wrong.
std::string sgr_of(const ScreenCapture::Cell& c) {
  return std::to_string(c.fg) + ";" + std::to_string(c.bg) + (c.blink ? ";5" : "");
}

// A tmux server of its own with one 80-column pane that runs the probe on DIR/script,
// between two `stty -g` of the pane's terminal; its standard error goes to DIR/stderr.
// Each bell touches DIR/bell.
class Pane {
 public:
  explicit Pane(const std::vector<std::string>& script, const std::string& shell_before = "",
                int height = 25, const std::string& shell_after = "")
      : screen_(80, height, dir_ / "tmux.sock") {
    std::string lines;
    for (const std::string& line : script) lines += with_dir(line) + "\n";
    write_file(dir_ / "script", lines);
    const std::string d = "'" + dir() + "'";
    const std::string shell = "exec 2>" + d + "/sh.err; ulimit -c 0; " + shell_before +
                              " stty -g > " + d + "/before; '" QUOPLEM_TERMINAL_PROBE "' " + d +
                              " 2> " + d + "/stderr; echo $? > " + d + "/status; stty -g > " + d +
                              "/after; " + with_dir(shell_after) + " touch " + d +
                              "/done; exec sleep 600";
    started_ = screen_.start({"/bin/sh", "-c", shell}, dir_ / "bell");
  }

  // The server and the folder go after this, with the members.
  ~Pane() {
    // A probe that a failed check left stopped or waiting.
    if (has("pid") &&
        trim(read_file_so_far("/proc/" + file("pid") + "/comm")) == "terminal_probe") {
      kill(probe(), SIGKILL);
    }
  }

  bool started() const { return started_; }
  const std::string& dir() const { return dir_.path(); }

  bool has(const std::string& name) const { return access((dir_ / name).c_str(), F_OK) == 0; }
  bool wait_for(const std::string& name) const {
    return wait_until([&] { return has(name); });
  }
  // What the probe or the shell wrote to DIR/name so far, trailing blanks dropped.
  std::string file(const std::string& name) const { return trim(read_file_so_far(dir_ / name)); }
  // Lets the probe go on past `sync name`.
  void go(const std::string& name) const { write_file(dir_ / (name + ".go"), ""); }

  ScreenCapture screen() const { return screen_.capture(); }
  Position cursor() const {
    const test_support::PaneState state = screen_.state();
    return Position{state.cursor_row, state.cursor_column};
  }
  // Cursor shown, autowrap, scroll region (0-based rows).
  std::string modes() const {
    const test_support::PaneState state = screen_.state();
    return "cursor=" + std::to_string(state.cursor_visible) +
           " wrap=" + std::to_string(state.autowrap) +
           " region=" + std::to_string(state.region_top - 1) + "-" +
           std::to_string(state.region_bottom - 1);
  }
  pid_t probe() const { return static_cast<pid_t>(std::stol(file("pid"))); }
  termios settings() const { return screen_.settings(); }
  void write_to_terminal(std::string_view bytes) const { screen_.write_to_terminal(bytes); }
  // Keys as tmux names them, all in one send-keys call.
  void keys(const std::vector<std::string>& names) const { screen_.send_keys_together(names); }
  void type(const std::string& text) const { screen_.send_text(text); }
  void type_bytes(std::string_view bytes) const { screen_.send_bytes(bytes); }
  // The pane's window to `height` rows (80 columns): the pane's terminal is resized, and
  // the probe gets SIGWINCH.
  bool resize(int height) { return screen_.resize(80, height); }

 private:
  std::string with_dir(std::string text) const {
    for (std::size_t at; (at = text.find("@DIR@")) != std::string::npos;)
      text.replace(at, 5, dir());
    return text;
  }

  TempDir dir_;
  TmuxScreen screen_;
  bool started_ = false;
};

constexpr const char* kShownModes = "cursor=0 wrap=0 region=0-23";     // the program's
constexpr const char* kOrdinaryModes = "cursor=1 wrap=1 region=0-24";  // the user's

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// The program's own settings; a read of the terminal by anyone else waits for a byte.
bool raw(const termios& t) {
  return !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_iflag & (IXON | ICRNL)) &&
         t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0;
}

// The fields of `stty -g`: iflag, oflag, cflag, lflag, then the control characters.
std::vector<unsigned long> stty_fields(const std::string& text) {
  std::vector<unsigned long> fields;
  std::stringstream in(text);
  std::string field;
  while (std::getline(in, field, ':')) fields.push_back(std::stoul(field, nullptr, 16));
  return fields;
}

// `stty -g` of `user` with the lflag bits `off` cleared and VMIN 1, VTIME 0 (the
// program's settings while a child runs).
std::string without_echo_and_editing(const std::string& user) {
  std::vector<unsigned long> f = stty_fields(user);
  if (f.size() < 4 + VMIN + 1) return "(too short) " + user;
  f[3] &= ~static_cast<unsigned long>(ICANON | ECHO);
  f[4 + VMIN] = 1;
  f[4 + VTIME] = 0;
  std::ostringstream out;
  out << std::hex;
  for (std::size_t i = 0; i < f.size(); ++i) out << (i > 0 ? ":" : "") << f[i];
  return out.str();
}

std::string position_text(Position p) {
  return std::to_string(p.row) + "," + std::to_string(p.column);
}

class TerminalTest : public testing::Test {
 protected:
  void SetUp() override { QUOPLEM_NEEDS_COMMAND("tmux"); }
};

#define ASSERT_REACHES(pane, name)   \
  ASSERT_TRUE((pane).wait_for(name)) \
      << "the probe never reached " << (name) << ": " << (pane).file("stderr")

TEST_F(TerminalTest, ShowsColouredCellsClearsAndScrollsTheWindowBelowAFixedLastRow) {
  std::vector<std::string> script = {
      "take",
      "clear 7 0",
      "write 1 1 4 0 red",
      "write 1 4 7 0 \\x20plain",
      "write 2 1 9 7 light blue on grey",
      "write 3 1 30 6 blinking yellow on brown",
      // Control bytes are glyphs: none may act on the terminal.
      "write 4 1 7 0 \\x01\\xc4\\x82\\x1b[31m\\x07\\x0a\\x00end",
      "write 5 1 7 0 ab",
      "write 5 3 2 0 cd",
      "write 6 1 7 0 " + std::string(80, 'x'),
      "write 6 80 12 0 Y",
      "write 7 1 7 0 next",
      "write 25 1 15 1 STATUS ROW",
      "sync shown",
      "clear 7 1",
  };
  for (int r = 1; r <= 24; ++r)
    script.push_back("write " + std::to_string(r) + " 1 7 1 L" + std::to_string(100 + r));
  script.push_back("write 25 1 14 4 BOTTOM");
  for (int n = 1; n <= 3; ++n) {
    script.push_back("scroll 24 7 1");
    script.push_back("write 24 1 7 1 N" + std::to_string(n));
  }
  script.insert(script.end(), {"scroll 10 7 1", "bell", "sync scrolled", "give 25 7"});
  Pane pane(script);
  ASSERT_TRUE(pane.started());

  ASSERT_REACHES(pane, "shown");
  ScreenCapture s = pane.screen();
  EXPECT_EQ(s.text(1), "red plain");
  EXPECT_EQ(sgr_of(s.cell(1, 1)), "31;40");
  EXPECT_EQ(sgr_of(s.cell(1, 3)), "31;40");
  EXPECT_EQ(sgr_of(s.cell(1, 5)), "37;40");
  EXPECT_EQ(s.text(2), "light blue on grey");
  EXPECT_EQ(sgr_of(s.cell(2, 1)), "94;47");
  EXPECT_EQ(s.text(3), "blinking yellow on brown");
  EXPECT_EQ(sgr_of(s.cell(3, 1)), "93;43;5");
  EXPECT_EQ(s.text(4), "\u263A\u2500\u00E9\u2190[31m\u2022\u25D9 end");
  EXPECT_EQ(sgr_of(s.cell(4, 9)), "37;40") << "text after ESC[31m must not be red";
  EXPECT_EQ(s.text(5), "abcd");
  EXPECT_EQ(sgr_of(s.cell(5, 3)), "32;40");
  EXPECT_EQ(s.text(6), std::string(79, 'x') + "Y");
  EXPECT_EQ(sgr_of(s.cell(6, 80)), "91;40");
  EXPECT_EQ(s.text(7), "next");
  EXPECT_EQ(s.text(25), "STATUS ROW");
  EXPECT_EQ(sgr_of(s.cell(25, 1)), "97;44");
  EXPECT_EQ(pane.modes(), kShownModes);
  pane.go("shown");

  ASSERT_REACHES(pane, "scrolled");
  s = pane.screen();
  // Three scrolls of the window, then one of rows 1-10 only.
  std::vector<std::string> expected;
  for (int r = 5; r <= 13; ++r) expected.push_back("L" + std::to_string(100 + r));
  expected.push_back("");
  for (int r = 14; r <= 24; ++r) expected.push_back("L" + std::to_string(100 + r));
  expected.insert(expected.end(), {"N1", "N2", "N3", "BOTTOM"});
  for (int r = 1; r <= 25; ++r)
    EXPECT_EQ(s.text(r), expected[static_cast<std::size_t>(r - 1)]) << "row " << r;
  EXPECT_EQ(sgr_of(s.cell(1, 1)), "37;44");
  EXPECT_EQ(sgr_of(s.cell(25, 1)), "93;41");
  EXPECT_EQ(pane.modes(), kShownModes)
      << "the window's region must come back after a scroll of rows 1-10";
  EXPECT_TRUE(pane.wait_for("bell"));
  pane.go("scrolled");

  ASSERT_REACHES(pane, "done");
  EXPECT_EQ(pane.file("status"), "0");
  EXPECT_EQ(pane.file("after"), pane.file("before"));
  EXPECT_EQ(pane.modes(), kOrdinaryModes);
  EXPECT_EQ(position_text(pane.cursor()), "25,7");
  EXPECT_EQ(pane.screen().text(25), "BOTTOM") << "the content stays after the end";
}

struct HandOverCase {
  const char* what;
  std::vector<std::string> before;  // steps before the hand-over
  Position at;
  std::string command;
  Position back;
  std::vector<std::pair<int, std::string>> rows;
};

TEST_F(TerminalTest, HandsTheTerminalToAChildAndTakesItBackWhereTheChildLeftTheCursor) {
  const std::string full(80, 'w');
  const std::vector<HandOverCase> cases = {
      {"mid-row", {"write 12 1 7 0 1234"}, {12, 5}, "printf abc", {12, 8}, {{12, "1234abc"}}},
      {"pending wrap: the child begins the next row",
       {"write 5 1 7 0 " + full},
       {5, 81},
       "printf abc",
       {6, 4},
       {{5, full}, {6, "abc"}}},
      {"pending wrap kept when the child writes nothing",
       {"write 5 1 7 0 " + full},
       {5, 81},
       "true",
       {5, 81},
       {{5, full}}},
      {"child ends on the last row", {}, {24, 1}, "printf 'x\\n'", {25, 1}, {{24, "x"}}},
  };
  for (const HandOverCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> script = {"take", "clear 7 0"};
    script.insert(script.end(), c.before.begin(), c.before.end());
    script.insert(script.end(),
                  {"write 25 1 7 0 LAST",
                   "child " + std::to_string(c.at.row) + " " + std::to_string(c.at.column) +
                       " stty -g > '@DIR@/child'; " + c.command,
                   "sync handed", "give 20 1"});
    Pane pane(script);
    ASSERT_TRUE(pane.started());
    ASSERT_REACHES(pane, "handed");
    EXPECT_EQ(pane.file("back"), position_text(c.back));
    EXPECT_EQ(pane.file("child"), without_echo_and_editing(pane.file("before")))
        << "the child runs with the user's settings, keys typed meanwhile unseen";
    EXPECT_EQ(pane.modes(), kShownModes);
    Position cursor = c.back;
    cursor.column = std::min(cursor.column, 80);
    EXPECT_EQ(position_text(pane.cursor()), position_text(cursor));
    ScreenCapture s = pane.screen();
    for (const auto& [row, text] : c.rows) EXPECT_EQ(s.text(row), text) << "row " << row;
    EXPECT_EQ(s.text(25), "LAST");
    pane.go("handed");
    ASSERT_REACHES(pane, "done");
    EXPECT_EQ(pane.file("after"), pane.file("before"));
  }
}

struct ExitCase {
  const char* what;
  std::string last_step;  // after `sync up`; none: a signal from outside ends the run
  int signal;
  int status;
  Position cursor;  // where the shell gets the cursor
};

TEST_F(TerminalTest, EveryWayOutLeavesTheUsersTerminal) {
  const Position after_hello{1, 6};
  const std::vector<ExitCase> cases = {
      {"normal end", "give 3 1", 0, 0, {3, 1}},
      {"exit() without give_back", "exit 3", 0, 3, after_hello},
      {"uncaught exception", "throw", 0, 134, after_hello},
      {"crash", "crash", 0, 128 + SIGSEGV, after_hello},
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM, after_hello},
      {"SIGHUP", "", SIGHUP, 128 + SIGHUP, after_hello},
      {"SIGINT", "", SIGINT, 128 + SIGINT, after_hello},
      {"SIGQUIT", "", SIGQUIT, 128 + SIGQUIT, after_hello},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.what);
    Pane pane({"take", "write 1 1 4 0 hello", "sync up", c.last_step});
    ASSERT_TRUE(pane.started());
    ASSERT_REACHES(pane, "up");
    EXPECT_EQ(pane.modes(), kShownModes);
    if (c.signal != 0) {
      kill(pane.probe(), c.signal);
    } else {
      pane.go("up");
    }
    ASSERT_REACHES(pane, "done");
    EXPECT_EQ(pane.file("status"), std::to_string(c.status));
    EXPECT_EQ(pane.file("after"), pane.file("before"));
    EXPECT_EQ(pane.modes(), kOrdinaryModes);
    EXPECT_EQ(position_text(pane.cursor()), position_text(c.cursor));
    ScreenCapture s = pane.screen();
    EXPECT_EQ(s.text(1), "hello");
    EXPECT_EQ(sgr_of(s.cell(1, 1)), "31;40");
  }
}

char process_state(pid_t pid) {
  std::string stat = read_file_so_far("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

TEST_F(TerminalTest, StoppedItGivesTheTerminalBackAndContinuedItTakesItAndRepaints) {
  Pane pane({"own-group", "sync ready", "take", "clear 7 0", "write 1 1 4 0 before the stop",
             "write 25 1 15 1 STATUS", "sync up", "keys 1", "give 3 1"});
  ASSERT_TRUE(pane.started());
  ASSERT_REACHES(pane, "ready");
  const termios user = pane.settings();
  ASSERT_FALSE(raw(user));
  pane.go("ready");
  ASSERT_REACHES(pane, "up");
  EXPECT_TRUE(raw(pane.settings()));

  kill(pane.probe(), SIGTSTP);
  ASSERT_TRUE(wait_until([&] { return process_state(pane.probe()) == 'T'; }));
  EXPECT_TRUE(same_settings(pane.settings(), user))
      << "stopped, the terminal has the user's settings";
  EXPECT_EQ(pane.modes(), kOrdinaryModes);
  // What a shell writes while the program is stopped: ED 2 (clear), CUP home, text.
  pane.write_to_terminal("\033[2J\033[HStopped\r\n$ fg\r\n");

  kill(pane.probe(), SIGCONT);
  ASSERT_TRUE(wait_until([&] {
    ScreenCapture s = pane.screen();
    return s.text(1) == "before the stop" && s.text(2).empty() && s.text(25) == "STATUS";
  })) << "no repaint after SIGCONT";
  ScreenCapture s = pane.screen();
  EXPECT_EQ(sgr_of(s.cell(1, 1)), "31;40");
  EXPECT_EQ(sgr_of(s.cell(25, 1)), "97;44");
  EXPECT_TRUE(raw(pane.settings()));
  EXPECT_EQ(pane.modes(), kShownModes);

  pane.go("up");
  pane.keys({"x"});
  ASSERT_REACHES(pane, "keys");
  EXPECT_EQ(pane.file("keys"), "78");
  ASSERT_REACHES(pane, "done");
  EXPECT_EQ(pane.file("after"), pane.file("before"));
}

// A resize only notes that it came; at the next write the terminal shows the model
// again, at the new size and from a cleared screen, in the program's own modes with
// the region of the new size (a terminal resets its scroll region when it resizes).
TEST_F(TerminalTest, AfterAResizeTheNextWriteShowsTheModelAgain) {
  Pane pane({"take", "clear 7 0", "write 1 1 4 0 before the resize", "write 25 1 15 1 STATUS",
             "sync up", "give 3 1"});
  ASSERT_TRUE(pane.started());
  ASSERT_REACHES(pane, "up");
  pane.write_to_terminal("\033[r\033[2J\033[Hjunk\033[?25h");  // the screen spoilt meanwhile
  ASSERT_TRUE(pane.resize(30));
  EXPECT_TRUE(wait_until([&] {
    ScreenCapture s = pane.screen();
    return s.text(1) == "before the resize" && s.text(2).empty() && s.text(25) == "STATUS" &&
           s.text(30).empty() && pane.modes() == "cursor=0 wrap=0 region=0-28";
  })) << pane.modes()
      << "\n"
      << pane.screen().dump();
  EXPECT_EQ(sgr_of(pane.screen().cell(1, 1)), "31;40");
  pane.go("up");
  ASSERT_REACHES(pane, "done");
  EXPECT_EQ(pane.file("after"), pane.file("before"));
}

TEST_F(TerminalTest, AfterAChildItsSettingsAreTheUsersAndTheSignalsRestoreAgain) {
  Pane pane(
      {"own-group", "take", "child 1 1 stty -echoctl; stty -g > '@DIR@/child'", "sync handed"});
  ASSERT_TRUE(pane.started());
  ASSERT_REACHES(pane, "handed");
  ASSERT_NE(pane.file("child"), pane.file("before"));

  kill(pane.probe(), SIGTSTP);
  ASSERT_TRUE(wait_until([&] { return process_state(pane.probe()) == 'T'; }));
  termios stopped = pane.settings();
  EXPECT_FALSE(raw(stopped));
  EXPECT_FALSE(stopped.c_lflag & ECHOCTL) << "the child's setting is the user's now";
  EXPECT_EQ(pane.modes(), kOrdinaryModes);
  kill(pane.probe(), SIGCONT);
  EXPECT_TRUE(wait_until([&] { return raw(pane.settings()); }));

  kill(pane.probe(), SIGINT);  // ignored while the child ran, restoring again now
  ASSERT_REACHES(pane, "done");
  EXPECT_EQ(pane.file("status"), std::to_string(128 + SIGINT));
  // The user's settings, with what the child changed; echo and line editing back.
  std::vector<unsigned long> after = stty_fields(pane.file("after"));
  std::vector<unsigned long> expected = stty_fields(pane.file("before"));
  ASSERT_GE(expected.size(), 4u);
  expected[3] &= ~static_cast<unsigned long>(ECHOCTL);
  EXPECT_EQ(after, expected) << pane.file("after") << " / " << pane.file("before");
  EXPECT_EQ(pane.modes(), kOrdinaryModes);
}

// Keys typed before the take-over wait in the terminal: the position query, whose
// answer would come behind them, is not sent, and the cursor stays where it is.
TEST_F(TerminalTest, KeysTypedBeforeTheTakeOverAreNotReadByAPositionQuery) {
  Pane pane({"sync ready", "take", "controlling", "sync raw", "keys 18", "sync lone", "keys 1",
             "sync wait", "waitkey", "sync waited", "give 10 1"});
  ASSERT_TRUE(pane.started());
  ASSERT_REACHES(pane, "ready");
  // Typed while the terminal is still the user's (echoed, held in the line).
  pane.type("hello");
  pane.keys({"Up", "F1"});
  pane.type_bytes("\x1b[1;2R");  // Shift-F3, shaped like a position answer
  pane.type("\u00E9");
  ASSERT_TRUE(
      wait_until([&] { return pane.screen().text(1).find("\u00E9") != std::string::npos; }));
  const Position typed_up_to = pane.cursor();
  pane.go("ready");

  ASSERT_REACHES(pane, "raw");
  EXPECT_EQ(pane.file("take"), "25,1") << "no answer was read: the position is not known";
  EXPECT_EQ(position_text(pane.cursor()), position_text(typed_up_to));
  EXPECT_EQ(pane.modes(), kShownModes);
  EXPECT_EQ(pane.file("controlling"), "0=1 1=1 2=0") << "standard error goes to a file";
  pane.keys({"C-c", "Enter", "BSpace", "Home", "End", "F12", "BTab", "M-a", "C-Up", "x"});
  pane.go("raw");
  ASSERT_REACHES(pane, "keys");
  EXPECT_EQ(
      pane.file("keys"),
      "68 65 6c 6c 6f 0048 003b 0056 82 "       // hello Up F1 Shift-F3 é
      "03 0d 08 0047 004f 0086 000f 001e 78");  // C-c Enter BSpace Home End F12 BTab M-a (C-Up) x

  ASSERT_REACHES(pane, "lone");
  fs::remove(pane.dir() + "/keys");
  pane.keys({"Escape"});
  pane.go("lone");
  ASSERT_REACHES(pane, "keys");
  EXPECT_EQ(pane.file("keys"), "1b");

  ASSERT_REACHES(pane, "wait");
  pane.go("wait");
  pane.keys({"C-Up"});  // gives no text to a poll, but ends a wait
  ASSERT_REACHES(pane, "waited");
  pane.go("waited");
  ASSERT_REACHES(pane, "done");
  EXPECT_EQ(pane.file("after"), pane.file("before"));
}

// A poll and a wait each take one keystroke: whatever they leave stays in the terminal,
// and the user's settings come back without flushing it, so the shell reads it.
TEST_F(TerminalTest, KeysNotTakenStayForTheShellAfterTheRun) {
  Pane pane({"take", "sync up", "keys 1", "sync polled", "waitkey", "give 10 1"}, "", 25,
            "IFS= read -r line; printf %s \"$line\" > '@DIR@/got';");
  ASSERT_TRUE(pane.started());
  ASSERT_REACHES(pane, "up");
  pane.type("abc");
  pane.go("up");
  ASSERT_REACHES(pane, "keys");
  EXPECT_EQ(pane.file("keys"), "61");
  ASSERT_REACHES(pane, "polled");
  pane.keys({"Up"});
  pane.type("def");
  pane.go("polled");
  // Given back: the shell has noted the settings and reads its line.
  ASSERT_TRUE(wait_until([&] { return !pane.file("after").empty(); }));
  EXPECT_EQ(pane.file("after"), pane.file("before"));
  pane.keys({"Enter"});
  ASSERT_REACHES(pane, "done");
  EXPECT_EQ(read_file(pane.dir() + "/got"), "c\033[Adef") << "the wait took the b alone";
}

// The scan of a long listing polls once a line: with nothing typed that must cost no
// system call, and still a key typed meanwhile is seen, and the keys after it kept.
TEST_F(TerminalTest, PollingWithNothingTypedCostsNoSystemCallYetAKeyTypedMeanwhileIsSeen) {
  Pane pane({"take", "quiet 100000", "spin", "keys 2", "give 10 1"});
  ASSERT_TRUE(pane.started());
  ASSERT_REACHES(pane, "quiet");
  EXPECT_EQ(pane.file("quiet"), "poll=0 clock=0 keys=0");
  ASSERT_REACHES(pane, "spinning");
  pane.type("abc");
  ASSERT_REACHES(pane, "spin");
  EXPECT_EQ(pane.file("spin"), "61");
  ASSERT_REACHES(pane, "keys");
  EXPECT_EQ(pane.file("keys"), "62 63");
  ASSERT_REACHES(pane, "done");
  EXPECT_EQ(pane.file("status"), "0");
  EXPECT_EQ(pane.file("after"), pane.file("before"));
}

// Between hand_over and take_back the keys are the child's; what it leaves unread is
// ours after it, and the watch of the keyboard goes on.
TEST_F(TerminalTest, AChildGetsTheKeysTypedWhileItRunsAndWhatItLeavesComesBack) {
  Pane pane({"take",
             "child 1 1 touch '@DIR@/reading'; read line; printf %s \"$line\" > '@DIR@/child'",
             "spin", "give 10 1"});
  ASSERT_TRUE(pane.started());
  ASSERT_REACHES(pane, "reading");
  pane.type("hello");
  pane.keys({"Enter", "q"});
  ASSERT_REACHES(pane, "back");
  EXPECT_EQ(pane.file("child"), "hello");
  ASSERT_REACHES(pane, "spin");
  EXPECT_EQ(pane.file("spin"), "71") << "the key after the child's line";
  ASSERT_REACHES(pane, "done");
  EXPECT_EQ(pane.file("after"), pane.file("before"));
}

// A region needs two rows: with two, the window (row 1) is blanked instead of
// scrolled, and the whole screen scrolls as a whole.
TEST_F(TerminalTest, WithTwoRowsNoRegionIsSetAndScrollingStillWorks) {
  Pane pane(
      {"take", "clear 7 0", "write 1 1 7 0 A", "write 2 1 7 0 B", "scroll 1 7 0", "write 1 1 7 0 C",
       "sync window", "scroll 2 7 0", "write 2 1 7 0 D", "sync screen", "give 2 2"},
      "", 2);
  ASSERT_TRUE(pane.started());
  ASSERT_REACHES(pane, "window");
  EXPECT_EQ(pane.modes(), "cursor=0 wrap=0 region=0-1");
  ScreenCapture s = pane.screen();
  EXPECT_EQ(s.text(1), "C");
  EXPECT_EQ(s.text(2), "B");
  pane.go("window");
  ASSERT_REACHES(pane, "screen");
  s = pane.screen();
  EXPECT_EQ(s.text(1), "B");
  EXPECT_EQ(s.text(2), "D");
  pane.go("screen");
  ASSERT_REACHES(pane, "done");
  EXPECT_EQ(pane.file("after"), pane.file("before"));
}

struct SizeCase {
  const char* shell;
  const char* expected;
};

TEST_F(TerminalTest, SizeComesFromTheTerminalElseColumnsAndLines) {
  const std::vector<SizeCase> cases = {
      {"unset COLUMNS LINES;", "80x25"},
      {"stty rows 30 cols 90; export COLUMNS=100 LINES=40;", "90x30"},
      {"stty rows 0 cols 0; export COLUMNS=100 LINES=40;", "100x40"},
      {"stty rows 0 cols 0; unset COLUMNS LINES;", "80x25"},
      // Whatever the terminal claims, the cells of a screen must fit in memory.
      {"stty rows 30000 cols 30000;", "1000x1000"},
      {"stty rows 20 cols 4000;", "1000x20"},
      {"stty rows 0 cols 0; export COLUMNS=5000 LINES=9999;", "1000x1000"},
  };
  for (const SizeCase& c : cases) {
    Pane pane({"size"}, c.shell);
    ASSERT_TRUE(pane.started());
    ASSERT_REACHES(pane, "done");
    EXPECT_EQ(pane.file("size"), c.expected) << c.shell;
  }
}

// With output shared (a pipe to a pager) nobody types at the program: the scan is told
// so once and never polls, which would only ever give "".
TEST(TerminalSharedTest, WithOutputSharedNothingIsEverTyped) {
  TerminalKind kind = terminal_kind_of_this_process();
  kind.output_shared = true;
  Terminal t(kind);
  EXPECT_TRUE(t.nothing_typed().holds());
  EXPECT_EQ(t.poll(), "");
}

// With no controlling terminal (as in CI) the terminal is absent and does nothing; a
// pty of another session is not the controlling terminal although it is a terminal.
TEST(TerminalAbsentTest, WithoutAControllingTerminalEverythingIsQuiet) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    setsid();
    setenv("COLUMNS", "132", 1);
    setenv("LINES", "50", 1);
    std::string seen;
    {
      TerminalKind kind = terminal_kind_of_this_process();
      Terminal t(kind);
      ScreenModel model(t.width(), t.height());
      seen += t.present() ? "present " : "absent ";
      seen += std::to_string(t.width()) + "x" + std::to_string(t.height());
      seen += " take=" + position_text(t.take_over(model));
      model.put(1, 1, "x", Colour{});
      t.cells_changed(1, 1, 1);
      t.flush();
      seen += " poll='" + t.poll() + "'";
      t.wait_key();
      model.set_position(Position{3, 3});
      t.hand_over();
      seen += " back=" + position_text(t.take_back());
      t.give_back();
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    int slave = -1;
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    seen += " pty: tty=" + std::to_string(isatty(slave)) +
            " controlling=" + std::to_string(is_controlling_terminal(slave));
    ssize_t ignored = write(pipe_fds[1], seen.data(), seen.size());
    (void)ignored;
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(seen, "absent 80x25 take=1,1 poll='' back=1,1 pty: tty=1 controlling=0");
}

}  // namespace
}  // namespace quoplem
