/*
 * Runs a program on a tmux screen by writing a shell script, run.sh, and starting it there, then
 * lets a test follow the run through marker files in a temporary folder. start() builds the
 * script, and the files it leaves are what wait_done(), status(), program_pid() and
 * terminal_given_back() look at. SetUp() must have made the folder first, and forget_run() clears
 * the markers before a second start(). The free functions build expected rows and compare them
 * with a capture, collecting the mismatches into one assertion message.
 */
#include "e2e_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

namespace quoplem::e2e {

// Within single quotes sh takes everything literally but the quote itself, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '',
// which still counts as an argument.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// A file that cannot be opened reads as empty, which status(), program_pid() and
// terminal_given_back() rely on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string cr_lf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string entry_line(const std::string& name, const std::string& ext, const std::string& size,
                       const std::string& date, const std::string& time) {
  // The widths are minimums: the name fills columns 1-8, the extension 10-12, the size ends in 22,
  // the date fills 24-31 and the time ends in 39. A longer field pushes the rest to the right.
  char line[128];
  std::snprintf(line, sizeof line, "%-8s %-3s %9s %s %7s", name.c_str(), ext.c_str(), size.c_str(),
                date.c_str(), time.c_str());
  return line;
}

std::string today_utc() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[48];
  // tm_mon counts from 0 and tm_year from 1900, so the year 2005 is held as 105 and printed as 05.
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", utc.tm_mon + 1, utc.tm_mday,
                utc.tm_year % 100);
  return text;
}

Row free_line() { return pattern_row(R"( {3,}\S+ bytes free)"); }

// The message goes into the regular expression unescaped, so a caller must escape characters that
// are special there.
Row failure_line(const std::string& message) {
  return pattern_row(message + " in module QUOPLEM  at address [0-9A-F]{4}:[0-9A-F]{4}");
}

// At width 40 a line of 100 characters gives rows of 40, 40 and 20, and one of 80 gives exactly
// two. The width must be above zero, since the loop advances by it.
std::vector<Row> wrapped(const std::string& line, int width) {
  std::vector<Row> rows;
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::size_t at = 0; at < line.size(); at += w)
    rows.push_back(literal_row(line.substr(at, w)));
  // The loop makes no row for an empty line, but on the screen it still takes one.
  if (rows.empty()) rows.push_back(literal_row(""));
  // The screen does not show written trailing blanks apart from empty cells.
  for (Row& row : rows) {
    while (!row.text.empty() && row.text.back() == ' ') row.text.pop_back();
  }
  return rows;
}

std::string joined_rows(const ScreenCapture& screen, int first, int last, int width) {
  std::string line;
  for (int row = first; row <= last; ++row) {
    std::string text = screen.text(row);
    // Blanks trimmed at the end of a full row were part of the line.
    if (row < last) text.resize(static_cast<std::size_t>(width), ' ');
    line += text;
  }
  return line;
}

testing::AssertionResult screen_is(const ScreenCapture& screen, const std::vector<Row>& expected) {
  std::ostringstream problems;
  // Goes through the full height, not just the expected rows, so that text left further down is a
  // mismatch too.
  for (int row = 1; row <= screen.height(); ++row) {
    const std::size_t index = static_cast<std::size_t>(row - 1);
    const Row want = index < expected.size() ? expected[index] : literal_row("");
    const std::string got = screen.text(row);
    // regex_match needs the pattern to cover the whole row; a match in part of it is not enough.
    bool ok = want.pattern ? std::regex_match(got, std::regex(want.text)) : got == want.text;
    if (!ok) {
      problems << "row " << row << ": expected " << (want.pattern ? "/" : "|") << want.text
               << (want.pattern ? "/" : "|") << ", got |" << got << "|\n";
    }
  }
  // The loop above ends at the last screen row and would pass over expected rows beyond it.
  if (expected.size() > static_cast<std::size_t>(screen.height())) {
    problems << "expected " << expected.size() << " rows, the screen has " << screen.height()
             << "\n";
  }
  if (problems.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << problems.str() << "screen:\n" << screen.dump();
}

testing::AssertionResult rows_in_colour(const ScreenCapture& screen, int first, int last, int fg) {
  std::ostringstream problems;
  for (int row = first; row <= last; ++row) {
    std::set<int> colours = screen.foregrounds(row);
    // A row without any foreground passes; one that mixes fg with another colour fails, because
    // the set must be exactly {fg}.
    if (!colours.empty() && colours != std::set<int>{fg}) problems << "row " << row << " ";
  }
  if (problems.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << problems.str() << "not all in SGR " << fg << "\n"
                                     << screen.dump();
}

void E2eTest::SetUp() {
  if (!command_available("tmux")) {
    // CI must show the screen tests ran; only a developer's own machine may lack tmux.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && *ci != '\0') FAIL() << "tmux is not installed (required under CI)";
    GTEST_SKIP() << "tmux is not installed: the real-terminal tests are skipped";
  }
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/quoplem-e2e.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // Resolves symbolic links, so that drive() is spelled as a real path when tests compare it with
  // printed text.
  work_ = fs::canonical(pattern);
  fs::create_directories(drive());
  fs::create_directories(work_ / "home");
}

void E2eTest::TearDown() {
  screen_.reset();  // the pane's processes go with the server
  // TearDown also runs after a skipped or failed SetUp, when work_ may still be empty.
  if (!work_.empty()) {
    std::error_code ignored;
    // A test may leave read-only files behind; the folders stay writable.
    fs::remove_all(work_, ignored);
  }
}

void E2eTest::set_saved(const fs::path& path, const std::string& saved) {
  std::tm when{};
  ASSERT_EQ(std::sscanf(saved.c_str(), "%d-%d-%d %d:%d", &when.tm_year, &when.tm_mon, &when.tm_mday,
                        &when.tm_hour, &when.tm_min),
            5)
      << saved;
  // std::tm counts years from 1900 and months from 0: 1993-12 becomes 93 and 11.
  when.tm_year -= 1900;
  when.tm_mon -= 1;
  // timegm reads the fields as UTC, so the time zone of the machine running the tests has no
  // effect.
  timespec times[2] = {{timegm(&when), 0}, {timegm(&when), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void E2eTest::add_file(const std::string& relative, const std::string& content,
                       const std::string& saved) {
  write_file(drive() / relative, content);
  // Comes after the write, which would itself set the time to now.
  set_saved(drive() / relative, saved);
}

std::string E2eTest::real_interpreter_call() const {
  return "exec " + shell_quote(QUOPLEM_INTERPRETER) + " \"$@\"";
}

// The script logs the call first, then looks at its second argument: text starting with dir runs
// dir_action, and the rest goes to the real interpreter.
std::string E2eTest::fake_interpreter(const std::string& dir_action) {
  const fs::path path = work_ / "interpreter.sh";
  write_file(path,
             "#!/bin/sh\n"
             "printf '%s\\n' \"$*\" >> " +
                 shell_quote(work_ / "commands.log") +
                 "\n"
                 "case \"$2\" in\n"
                 "  dir*) " +
                 dir_action +
                 " ;;\n"
                 "  *) " +
                 real_interpreter_call() +
                 " ;;\n"
                 "esac\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The settings are saved before gate.reached is made, so they are complete once wait_for_gate()
// returns true. The wait is 1500 rounds of 0.02 s, about 30 seconds.
std::string E2eTest::gate_action() const {
  const std::string reached = shell_quote(work_ / "gate.reached");
  const std::string open = shell_quote(work_ / "gate.open");
  // The loop gives up by itself, so that a failed test leaves nothing waiting.
  return "stty -g > " + shell_quote(work_ / "stty.interpreter") + "; touch " + reached +
         "; i=0; while [ ! -e " + open + " ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done";
}

void E2eTest::open_gate() const { write_file(work_ / "gate.open", ""); }

bool E2eTest::wait_for_gate() const {
  return wait_until([&] { return fs::exists(work_ / "gate.reached"); });
}

void E2eTest::start(const RunOptions& options) {
  // The inner shell writes its own process id and then becomes the program through exec, so pid
  // names the program itself. The second sh only fills $0.
  std::string program = "sh -c 'echo $$ > pid; exec \"$@\"' sh " +
                        shell_quote(options.program.empty() ? QUOPLEM_PROGRAM : options.program);
  for (const std::string& arg : options.args) program += " " + shell_quote(arg);
  // Added unquoted because it is shell syntax, while stdout_file is a plain name and gets quoted.
  if (!options.stdin_redirect.empty()) program += " " + options.stdin_redirect;
  if (!options.stdout_file.empty()) program += " > " + shell_quote(options.stdout_file);

  std::string script = "cd " + shell_quote(work_) + " || exit 1\n";
  script += "stty -g > stty.before\n";
  // The user's settings as a child of the program gets them: no echo, no line editing.
  script += "stty -icanon -echo min 1 time 0; stty -g > stty.lent; stty \"$(cat stty.before)\"\n";
  script += "export HOME=" + shell_quote(work_ / "home") +
            " QUOPLEM_DRIVE=" + shell_quote(drive()) + " TZ=UTC LC_ALL=C.UTF-8\n";
  // Unsetting it keeps a COMSPEC from the test runner's own environment out of the run.
  script += options.comspec ? "export COMSPEC=" + shell_quote(*options.comspec) + "\n"
                            : std::string("unset COMSPEC\n");
  script += options.before + "\n";
  script += program + "\n";
  // The rename makes status appear complete, so a test that waits for the file cannot read it half
  // written.
  script += "echo $? > status.tmp; mv status.tmp status\n";
  script += "stty -g > stty.after\n";
  script += options.after + "\n";
  // Made last: once it exists, status, stty.after and whatever options.after writes are finished.
  script += "touch done\n";
  // Keeps the pane open, so that the final screen can still be captured.
  script += "exec sleep 600\n";
  write_file(work_ / "run.sh", script);

  // A new socket for each start: a socket just given up can fail the next server.
  const fs::path socket = work_ / ("tmux-" + std::to_string(++starts_) + ".sock");
  screen_ = std::make_unique<TmuxScreen>(options.width, options.height, socket);
  ASSERT_TRUE(screen_->start("sh " + shell_quote(work_ / "run.sh")));
}

void E2eTest::forget_run() {
  // The old screen goes before the markers, so that its script does not write new ones after the
  // removal.
  screen_.reset();
  for (const char* name : {"done", "status", "pid", "stty.before", "stty.after"}) {
    fs::remove(work_ / name);
  }
}

bool E2eTest::wait_done(Clock::duration deadline) const {
  return wait_until([&] { return fs::exists(work_ / "done"); }, deadline);
}

// -1 stands for a missing or empty file and cannot be mistaken for an exit status, which sh gives
// as 0 to 255.
int E2eTest::status() const {
  std::string text = read_file(work_ / "status");
  return text.empty() ? -1 : std::stoi(text);
}

pid_t E2eTest::program_pid() const {
  std::string text;
  // The file exists before echo has filled it; the line end shows that the number is whole.
  wait_until([&] {
    text = read_file(work_ / "pid");
    return !text.empty() && text.back() == '\n';
  });
  return text.empty() ? -1 : static_cast<pid_t>(std::stoi(text));
}

testing::AssertionResult E2eTest::terminal_given_back() const {
  std::ostringstream problems;
  const std::string before = read_file(work_ / "stty.before");
  const std::string after = read_file(work_ / "stty.after");
  // Two missing files would compare equal, so an empty first reading is a failure by itself.
  if (before.empty() || before != after) {
    problems << "stty -g before |" << before << "| after |" << after << "|\n";
  }
  PaneState state = screen_->state();
  if (!state.cursor_visible) problems << "cursor hidden\n";
  if (!state.autowrap) problems << "autowrap off\n";
  if (state.region_top != 1 || state.region_bottom != screen_->height()) {
    problems << "scroll region " << state.region_top << "-" << state.region_bottom << "\n";
  }
  if (problems.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << problems.str();
}

testing::AssertionResult E2eTest::no_listing_left() const {
  for (const fs::path& place : {drive() / "dir.lis", work_ / "dir.lis"}) {
    // symlink_status does not follow links, so even a dangling dir.lis link counts as left.
    if (fs::exists(fs::symlink_status(place))) {
      return testing::AssertionFailure() << place << " is left";
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace quoplem::e2e
