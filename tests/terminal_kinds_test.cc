// Runs on the terminals Unix users have besides a PC-like one: NO_COLOR, a dumb
// terminal, one that never answers, a single-byte locale, and a pipe's reader.
#include <signal.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

const std::string kEndMark = "@@end-of-run@@";

std::string regex_escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class TerminalKindTest : public E2eTest {
 protected:
  void make_drive() {
    add_file("a.txt", "hello", "1993-12-25 10:05");
    add_file("x.txt", "other day", "1993-12-24 10:05");
    add_file("sub/b.doc", "1234567", "1993-12-25 23:30");
  }
  std::vector<std::string> report_lines() const {
    return {"Directory of " + drive().string(), entry_line("A", "TXT", "5", "12-25-93", "10:05a"),
            "Directory of " + (drive() / "sub").string(),
            entry_line("B", "DOC", "7", "12-25-93", "11:30p")};
  }
  // Every line the run prints, in order, the free-space line as a pattern; the line
  // of one blank before it as printed, or as a screen shows it (empty).
  std::vector<Row> run_rows(bool as_printed = false) const {
    std::vector<Row> rows{literal_row(kAnnounce), literal_row(kHeading)};
    for (const std::string& line : report_lines()) rows.push_back(literal_row(line));
    rows.push_back(literal_row(as_printed ? " " : ""));
    rows.push_back(free_line());
    return rows;
  }

  // sh text: from here on, every byte the pane is sent goes to bytes.sent.
  std::string record_bytes() const {
    return "tmux pipe-pane -o " + shell_quote("cat > " + shell_quote(work() / "bytes.sent"));
  }
  // sh text for after the run: a mark behind the program's bytes.
  std::string end_mark() const { return "printf '%s' " + shell_quote(kEndMark); }
  // The bytes the terminal was sent, up to the mark.
  std::string bytes_sent() const {
    std::string bytes;
    wait_until([&] {
      bytes = read_file_so_far(work() / "bytes.sent");
      return bytes.find(kEndMark) != std::string::npos;
    });
    const std::size_t mark = bytes.find(kEndMark);
    EXPECT_NE(mark, std::string::npos) << "the end mark never arrived";
    return bytes.substr(0, mark);
  }

  // A program file in the work folder running `body` (sh text; "$Q" is quoplem).
  std::string wrapper(const std::string& name, const std::string& body) {
    const fs::path path = work() / name;
    write_file(path, "#!/bin/sh\nQ=" + shell_quote(QUOPLEM_PROGRAM) + "\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

// The lines of the redirected form as a terminal receives them: the program writes
// CR LF, and the terminal's ONLCR makes its LF a CR LF.
std::string plain_lines_pattern(const std::vector<Row>& rows) {
  std::string pattern;
  for (const Row& row : rows) {
    pattern += (row.pattern ? row.text : regex_escaped(row.text)) + "\r\r\n";
  }
  return pattern;
}

struct ColourCase {
  const char* name;
  const char* setting;  // sh text
  bool coloured;
};
void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

class NoColourTest : public TerminalKindTest, public testing::WithParamInterface<ColourCase> {};

TEST_P(NoColourTest, TheSameScreenWithoutColour) {
  const ColourCase& c = GetParam();
  make_drive();
  ASSERT_NO_FATAL_FAILURE(start(
      {.args = {"12-25-93"}, .before = record_bytes() + "; " + c.setting, .after = end_mark()}));
  ASSERT_TRUE(wait_done());
  const std::string bytes = bytes_sent();
  ScreenCapture screen = screen_->capture();

  std::vector<Row> expected = run_rows();
  expected.erase(expected.begin());  // the announce went with the clear
  expected.push_back(literal_row(kEndMark));
  EXPECT_TRUE(screen_is(screen, expected));

  std::set<std::string> pens;
  static const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), sgr), end; it != end; ++it) {
    pens.insert((*it)[1]);
  }
  if (c.coloured) {
    EXPECT_TRUE(pens.count("0;32;40") == 1 && pens.count("0;36;40") == 1)
        << testing::PrintToString(pens);
    EXPECT_EQ(screen.foregrounds(1), std::set<int>{kGreen});
  } else {
    EXPECT_EQ(pens, std::set<std::string>{"0"});
    for (int row = 1; row <= screen.height(); ++row) {
      std::set<int> fg = screen.foregrounds(row);
      EXPECT_TRUE(fg.empty() || fg == std::set<int>{39}) << "row " << row << "\n" << screen.dump();
    }
  }
  // The rest of the terminal's handling stays: the window, the hidden cursor.
  EXPECT_NE(bytes.find("\x1b[1;24r"), std::string::npos);
  EXPECT_NE(bytes.find("\x1b[?25l"), std::string::npos);
  EXPECT_TRUE(terminal_given_back());
}

INSTANTIATE_TEST_SUITE_P(Settings, NoColourTest,
                         testing::Values(ColourCase{"NoColor", "export NO_COLOR=1", false},
                                         ColourCase{"NoColorEmpty", "export NO_COLOR=", true}),
                         [](const testing::TestParamInfo<ColourCase>& p) { return p.param.name; });

struct DumbCase {
  const char* name;
  const char* setting;  // sh text
};
void PrintTo(const DumbCase& c, std::ostream* out) { *out << c.name; }

class DumbTerminalTest : public TerminalKindTest, public testing::WithParamInterface<DumbCase> {};

TEST_P(DumbTerminalTest, GetsPlainLinesAndNoSequence) {
  make_drive();
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"},
                                 .before = record_bytes() + "; " + GetParam().setting,
                                 .after = end_mark()}));
  ASSERT_TRUE(wait_done());
  const std::string bytes = bytes_sent();
  EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << testing::PrintToString(bytes);
  EXPECT_TRUE(std::regex_match(bytes, std::regex(plain_lines_pattern(run_rows(true)))))
      << testing::PrintToString(bytes);

  std::vector<Row> expected = run_rows();
  expected.push_back(literal_row(kEndMark));
  EXPECT_TRUE(screen_is(screen_->capture(), expected));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

INSTANTIATE_TEST_SUITE_P(Terms, DumbTerminalTest,
                         testing::Values(DumbCase{"Dumb", "export TERM=dumb"},
                                         DumbCase{"Unset", "unset TERM"}),
                         [](const testing::TestParamInfo<DumbCase>& p) { return p.param.name; });

// A way out by a signal on such a terminal sends no sequence either.
TEST_F(TerminalKindTest, ASignalOnADumbTerminalSendsNoSequence) {
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"},
                                 .comspec = "/nonexistent",
                                 .before = record_bytes() + "; export TERM=dumb",
                                 .after = end_mark()}));
  ASSERT_TRUE(screen_->wait_for_text("Hit any key to return to system"));
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 128 + SIGTERM);
  const std::string bytes = bytes_sent();
  EXPECT_NE(bytes.find("Hit any key to return to system"), std::string::npos);
  EXPECT_EQ(bytes.find('\x1b'), std::string::npos) << testing::PrintToString(bytes);
  EXPECT_TRUE(terminal_given_back());
}

// Under script(1) with its output in a file nothing answers the position query.
TEST_F(TerminalKindTest, ATerminalThatNeverAnswersIsAskedOnceAndSentNoSequence) {
  QUOPLEM_NEEDS_COMMAND("script");
  make_drive();
  const fs::path out = work() / "script.out";
  const std::string program =
      wrapper("silent.sh", "exec script -qfec \"$Q $1\" /dev/null > " + shell_quote(out.string()));
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .program = program}));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 0);
  const std::string bytes = read_file(out);
  EXPECT_EQ(count_of(bytes, "\x1b[6n"), 1u) << testing::PrintToString(bytes);
  const std::string query = "\x1b[6n\x1b[c";
  ASSERT_EQ(bytes.substr(0, query.size()), query) << testing::PrintToString(bytes);
  const std::string rest = bytes.substr(query.size());
  EXPECT_EQ(rest.find('\x1b'), std::string::npos) << testing::PrintToString(rest);
  EXPECT_TRUE(std::regex_match(rest, std::regex(plain_lines_pattern(run_rows(true)))))
      << testing::PrintToString(rest);
}

// Makes an ISO-8859-1 locale in `folder` for LOCPATH; false when it cannot.
bool make_latin1_locale(const fs::path& folder) {
  fs::create_directories(folder);
  run_command(
      {"localedef", "-i", "en_US", "-f", "ISO-8859-1", (folder / "en_US.ISO-8859-1").string()});
  return fs::exists(folder / "en_US.ISO-8859-1");
}

TEST_F(TerminalKindTest, ASingleByteLocaleGetsItsOwnBytesAndNoC1Byte) {
  const fs::path locales = work() / "locales";
  if (!make_latin1_locale(locales)) QUOPLEM_LACKING("an en_US.ISO-8859-1 locale from localedef");
  add_file(
      "Stra\xc3\x9f"
      "e.txt",
      "x", "1993-12-25 10:05");                       // sharp s: code page 437 E1
  add_file("\xce\xa9.txt", "x", "1993-12-25 10:06");  // omega: E1 has no Latin-1 form
  ASSERT_NO_FATAL_FAILURE(
      start({.args = {"12-25-93"},
             .before = record_bytes() + "; export LOCPATH=" + shell_quote(locales.string()) +
                       " LC_ALL=en_US.ISO-8859-1",
             .after = end_mark()}));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 0);
  const std::string bytes = bytes_sent();
  EXPECT_NE(bytes.find(entry_line("STRA\xDF"
                                  "E",
                                  "TXT", "1", "12-25-93", "10:05a")),
            std::string::npos)
      << testing::PrintToString(bytes);
  EXPECT_NE(bytes.find(entry_line("?", "TXT", "1", "12-25-93", "10:06a")), std::string::npos)
      << testing::PrintToString(bytes);
  std::set<int> high;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) high.insert(static_cast<unsigned char>(c));
  }
  EXPECT_EQ(high, std::set<int>{0xDF});
}

struct PipeCase {
  const char* name;
  const char* reader;  // sh text after the pipe
};
void PrintTo(const PipeCase& c, std::ostream* out) { *out << c.name; }

class PipeTest : public TerminalKindTest, public testing::WithParamInterface<PipeCase> {};

// The terminal is the pipe's reader's: the program sends nothing to it, so the reader
// shows the whole report below what the shell showed before, in no colour of the
// program's, and the prompt comes after it.
TEST_P(PipeTest, TheReaderShowsTheWholeReportAndThePromptComesAfterIt) {
  make_drive();
  const std::string program =
      wrapper("piped.sh", "\"$Q\" \"$@\" | " + std::string(GetParam().reader));
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"},
                                 .before = record_bytes() + "; echo first; echo second",
                                 .after = "echo next; " + end_mark(),
                                 .program = program}));
  ASSERT_TRUE(wait_done());
  std::vector<Row> expected{literal_row("first"), literal_row("second")};
  std::vector<Row> rows = run_rows();
  expected.insert(expected.end(), rows.begin(), rows.end());
  expected.push_back(literal_row("next"));
  expected.push_back(literal_row(kEndMark));
  ScreenCapture screen = screen_->capture();
  EXPECT_TRUE(screen_is(screen, expected));
  EXPECT_TRUE(rows_in_colour(screen, 1, screen.height(), 39));
  EXPECT_EQ(bytes_sent().find('\x1b'), std::string::npos) << "no sequence of the program's";
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(terminal_given_back());
  EXPECT_TRUE(no_listing_left());
}

INSTANTIATE_TEST_SUITE_P(Readers, PipeTest,
                         testing::Values(PipeCase{"Cat", "cat"}, PipeCase{"Tee", "tee log"}),
                         [](const testing::TestParamInfo<PipeCase>& p) { return p.param.name; });

TEST_F(TerminalKindTest, TeeGetsTheReportAsPlainLines) {
  make_drive();
  const std::string program = wrapper("piped.sh", "\"$Q\" \"$@\" | tee log > /dev/null");
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"}, .program = program}));
  ASSERT_TRUE(wait_done());
  std::string pattern;
  for (const Row& row : run_rows(true)) {
    pattern += (row.pattern ? row.text : regex_escaped(row.text)) + "\r\n";
  }
  const std::string log = read_file(work() / "log");
  EXPECT_TRUE(std::regex_match(log, std::regex(pattern))) << testing::PrintToString(log);
}

struct PagerCase {
  const char* name;
  const char* pipeline;  // sh text; "$Q" is quoplem, "$@" its arguments
  const char* pager;     // the program that must be installed
  const char* forward;   // the key that shows more of the report
};
void PrintTo(const PagerCase& c, std::ostream* out) { *out << c.name; }

class PagerTest : public TerminalKindTest, public testing::WithParamInterface<PagerCase> {
 protected:
  // A report of several screens.
  void make_long_drive() {
    for (int i = 0; i < 60; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%02d.txt", i);
      add_file(name, "x", "1993-12-25 10:05");
    }
  }
};

// A pager takes the terminal for its own while the program runs: it shows the report
// from its first line to its last, takes the keys typed at it, and, after it quits
// (by itself at the end of its input or on q, as the pager's version has it), the
// terminal has the user's settings and the prompt comes below what was shown,
// whichever of the two programs takes the terminal first.
TEST_P(PagerTest, ShowsTheReportTakesTheKeysAndLeavesTheUsersSettings) {
  const PagerCase& c = GetParam();
  QUOPLEM_NEEDS_COMMAND(c.pager);
  make_long_drive();
  const std::string program = wrapper("piped.sh", c.pipeline);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    start_over();
    ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"},
                                   .before = "echo first; echo second",
                                   .after = "echo next",
                                   .program = program}));
    // The first page: the report from its first line, in order.
    ASSERT_TRUE(wait_until([&] {
      ScreenCapture screen = screen_->capture();
      return screen.text(1) == kAnnounce && screen.text(2) == kHeading &&
             screen.text(3) == "Directory of " + drive().string();
    })) << screen_->capture().dump();
    EXPECT_FALSE(wait_done(500ms)) << "the pager ended by itself";
    // On, a page at a time, up to the report's last line.
    auto end_shown = [&](const ScreenCapture& screen) {
      for (const std::string& row : screen.texts()) {
        if (std::regex_match(row, std::regex(free_line().text))) return true;
      }
      return false;
    };
    for (int page = 0; page < 10 && !end_shown(screen_->capture()); ++page) {
      const std::vector<std::string> before = screen_->capture().texts();
      screen_->send_keys({c.forward});
      ASSERT_TRUE(wait_until([&] { return screen_->capture().texts() != before; }))
          << "the pager took no key\n"
          << screen_->capture().dump();
    }
    ASSERT_TRUE(end_shown(screen_->capture())) << screen_->capture().dump();
    // Some pagers quit by themselves at the end of their input, others wait for q; a
    // q after the pager has quit would go to the shell.
    if (!wait_done(2s)) {
      screen_->send_keys({"q"});
      ASSERT_TRUE(wait_done());
    }
    EXPECT_EQ(status(), 0) << "the pager's status";
    EXPECT_TRUE(terminal_given_back());
    // The prompt's text below what the pager showed last, nothing after it.
    ScreenCapture screen = screen_->capture();
    int last = screen.height();
    while (last > 1 && screen.text(last).empty()) --last;
    EXPECT_EQ(screen.text(last), "next") << screen.dump();
    EXPECT_GT(last, 1) << screen.dump();
    EXPECT_TRUE(no_listing_left());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pagers, PagerTest,
    testing::Values(
        PagerCase{"Less", "\"$Q\" \"$@\" | less", "less", "Space"},
        PagerCase{"LessFirst", "(sleep 0.2; exec \"$Q\" \"$@\") | less", "less", "Space"},
        PagerCase{"LessLast", "\"$Q\" \"$@\" | (sleep 0.2; exec less)", "less", "Space"},
        PagerCase{"More", "\"$Q\" \"$@\" | more", "more", "Space"},
        PagerCase{"MoreLast", "\"$Q\" \"$@\" | (sleep 0.2; exec more)", "more", "Space"}),
    [](const testing::TestParamInfo<PagerCase>& p) { return p.param.name; });

// With standard output a file nobody else writes on the terminal: the screen is
// cleared as on the terminal, and the cursor ends at the top of it.
TEST_F(TerminalKindTest, OutputToAFileLeavesTheCursorAtTheTopOfTheClearedScreen) {
  make_drive();
  ASSERT_NO_FATAL_FAILURE(start({.args = {"12-25-93"},
                                 .stdout_file = "out.txt",
                                 .before = "echo first; echo second; echo third"}));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(screen_is(screen_->capture(), {}));
  PaneState state = screen_->state();
  EXPECT_EQ(state.cursor_row, 1);
  EXPECT_EQ(state.cursor_column, 1);
  EXPECT_TRUE(terminal_given_back());
  const std::string out = read_file(work() / "out.txt");
  EXPECT_NE(out.find(kHeading + "\r\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace quoplem::e2e
