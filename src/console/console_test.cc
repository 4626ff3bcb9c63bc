#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fakes.h"
#include "support/memory_screen.h"

namespace quoplem {

inline void PrintTo(Position p, std::ostream* os) { *os << "(" << p.row << "," << p.column << ")"; }

namespace {

using test_support::MemoryScreen;
using test_support::RecordingStreams;

struct ConsoleTest : testing::Test {
  void start(bool output_is_console = true) {
    kind.output_is_console = output_is_console;
    console.take_over();
  }
  MemoryScreen screen{80, 25};
  RecordingStreams streams;
  TerminalKind kind{.input_is_console = true, .output_is_console = true};
  Console console{screen, streams, kind};
};

const TerminalKind kOnTheTerminal{.input_is_console = true, .output_is_console = true};

TEST_F(ConsoleTest, TakeOverChangesNoCellAndStartsLightGreyAtTheCursor) {
  screen.set_cursor({5, 7});
  start();
  EXPECT_TRUE(screen.all_sent());
  EXPECT_EQ(screen.lowest_row_written(), 0);
  EXPECT_FALSE(screen.cell(3, 1).written);
  EXPECT_EQ(console.position(), (Position{5, 7}));
  EXPECT_EQ(console.colour(), (Colour{7, 0}));
  EXPECT_FALSE(screen.cursor_visible());
  console.give_back();
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.cursor(), (Position{5, 7}));
}

TEST_F(ConsoleTest, ACursorFoundOnTheLastRowIsTakenAsTheWindowsLastRow) {
  screen.set_cursor({25, 1});
  start();
  EXPECT_EQ(console.position(), (Position{24, 1}));
}

// Where text lands: a table of (start column, text, print_line?) -> (end position, rows).
struct PlaceCase {
  const char* name;
  int width;
  int column;
  std::string text;
  bool line;
  Position end;
  std::string row1;
  std::string row2;
};

class ConsolePlacement : public testing::TestWithParam<PlaceCase> {};

TEST_P(ConsolePlacement, TextLandsWhereTheRulesPutIt) {
  const PlaceCase& c = GetParam();
  MemoryScreen screen(c.width, 25);
  RecordingStreams streams;
  Console console(screen, streams, kOnTheTerminal);
  console.take_over();
  console.clear_screen();
  if (c.column > 1) console.print_text(std::string(static_cast<std::size_t>(c.column - 1), '.'));
  ASSERT_EQ(console.position().column, c.column);
  if (c.line) {
    console.print_line(c.text);
  } else {
    console.print_text(c.text);
  }
  EXPECT_EQ(console.position(), c.end);
  EXPECT_EQ(screen.row_text(1), c.row1);
  EXPECT_EQ(screen.row_text(2), c.row2);
}

const std::string k80(80, 'x');
const std::string k40(40, 'y');

INSTANTIATE_TEST_SUITE_P(
    Rules, ConsolePlacement,
    testing::Values(
        // Pending wrap: a full row and a line end go down once, no empty row between.
        PlaceCase{"full_row_line", 80, 1, k80, true, {2, 1}, k80, ""},
        PlaceCase{"full_row_text", 80, 1, k80, false, {1, 81}, k80, ""},
        PlaceCase{"one_past_row", 80, 1, k80 + "z", false, {2, 2}, k80, "z"},
        // Room rule at 80 columns: 21 characters at column 70 move, at 60 they stay.
        PlaceCase{"room_moves",
                  80,
                  70,
                  std::string(21, 'r'),
                  false,
                  {2, 22},
                  std::string(69, '.'),
                  std::string(21, 'r')},
        PlaceCase{"room_fits",
                  80,
                  60,
                  std::string(21, 'r'),
                  false,
                  {1, 81},
                  std::string(59, '.') + std::string(21, 'r'),
                  ""},
        PlaceCase{"eight_at_55",
                  80,
                  55,
                  "12-25-93",
                  false,
                  {1, 63},
                  std::string(54, '.') + "12-25-93",
                  ""},
        PlaceCase{
            "eight_at_75", 80, 75, "12-25-93", false, {2, 9}, std::string(74, '.'), "12-25-93"},
        // A text longer than a row is not moved from column 1; it wraps.
        PlaceCase{"too_long_from_1", 40, 1, k40 + "ab", false, {2, 3}, k40, "ab"},
        // Room rule at 40 columns: the heading's date goes to the next row.
        PlaceCase{
            "heading_40", 40, 34, "12-25-93", false, {2, 9}, std::string(33, '.'), "12-25-93"},
        PlaceCase{"empty_at_pending", 80, 1, "", false, {1, 1}, "", ""},
        // Tabs on the screen: from column 1 to 9, from column 8 one blank.
        PlaceCase{"tab_col1", 80, 1, "\tA", false, {1, 10}, "        A", ""},
        PlaceCase{"tab_col8", 80, 8, "\tA", false, {1, 10}, "....... A", ""},
        PlaceCase{"tab_col9", 80, 9, "\tA", false, {1, 18}, "........        A", ""},
        PlaceCase{"tab_at_pending", 80, 1, k80 + "\tA", false, {2, 10}, k80, "        A"},
        // CR and LF inside a text are line ends; a backspace is a glyph.
        PlaceCase{"cr_inside", 80, 1, "ab\rcd", false, {2, 3}, "ab", "cd"},
        PlaceCase{"lf_inside", 80, 1, "ab\ncd", false, {2, 3}, "ab", "cd"},
        PlaceCase{"backspace", 80, 1, "a\bc", false, {1, 4}, "a\bc", ""},
        // Cursor moves: 28 right, 29 left, 30 up, 31 down, 11 home.
        PlaceCase{"right_from_w",
                  80,
                  1,
                  std::string(79, '.') + "\x1CQ",
                  false,
                  {2, 2},
                  std::string(79, '.'),
                  "Q"},
        PlaceCase{
            "room_before_controls", 80, 80, "\x1CQ", false, {2, 3}, std::string(79, '.'), " Q"},
        PlaceCase{"left_from_1_row1", 80, 1, "\x1DQ", false, {1, 2}, "Q", ""},
        PlaceCase{"left_from_pending",
                  80,
                  1,
                  k80 + "\x1DQ",
                  false,
                  {1, 81},
                  std::string(79, 'x') + "Q",
                  ""},
        PlaceCase{"up_on_row1", 80, 1, "\x1EQ", false, {1, 2}, "Q", ""},
        PlaceCase{"left_wraps_up",
                  80,
                  1,
                  "\nA\x1D\x1DQ",
                  false,
                  {1, 81},
                  std::string(79, ' ') + "Q",
                  "A"},
        PlaceCase{"home", 80, 5, "\x0BQ", false, {1, 2}, "Q...", ""}),
    [](const testing::TestParamInfo<PlaceCase>& p) { return std::string(p.param.name); });

// A screen that refuses to be written without end, so that a tab which never
// reaches its stop fails the test instead of hanging it.
class BoundedScreen : public MemoryScreen {
 public:
  using MemoryScreen::MemoryScreen;
  struct Exhausted {};
  void cells_changed(int row, int column, int count) override {
    cells_left_ -= count;
    if (cells_left_ < 0) throw Exhausted{};
    MemoryScreen::cells_changed(row, column, count);
  }

 private:
  long cells_left_ = 1000;
};

// A tab writes blanks, wrapping as any character, until a stop (9, 17, 25, ...):
// a stop past the row's end is reached on the next row. Only a row narrower than 8
// has no stop, and there the tab ends at the row's end, its wrap left pending.
TEST(ConsoleTabs, BlanksUpToTheNextStopWrappingWhereTheRowEndsFirst) {
  constexpr Colour kBefore{7, 0};
  constexpr Colour kTab{4, 0};
  struct Case {
    int width;
    int column;    // where the tab begins (width + 1: the wrap pending)
    Position end;  // where the next character would stand
  };
  for (const Case& c : {
           Case{80, 1, {1, 9}},    Case{80, 8, {1, 9}},    Case{80, 9, {1, 17}},
           Case{80, 80, {1, 81}},  Case{80, 81, {2, 9}},   Case{20, 18, {2, 9}},
           Case{20, 17, {2, 9}},   Case{20, 9, {1, 17}},   Case{50, 42, {1, 49}},
           Case{50, 49, {2, 9}},   Case{100, 98, {2, 9}},  Case{100, 97, {2, 9}},
           Case{132, 130, {2, 9}}, Case{132, 129, {2, 9}}, Case{8, 1, {1, 9}},
           Case{8, 9, {2, 9}},     Case{9, 9, {2, 9}},     Case{12, 10, {2, 9}},
           Case{7, 1, {1, 8}},     Case{7, 8, {2, 8}},     Case{5, 3, {1, 6}},
           Case{5, 6, {2, 6}},     Case{1, 1, {1, 2}},     Case{1, 2, {2, 2}},
       }) {
    SCOPED_TRACE("width " + std::to_string(c.width) + ", tab at column " +
                 std::to_string(c.column));
    BoundedScreen screen(c.width, 5);
    RecordingStreams streams;
    Console console(screen, streams, kOnTheTerminal);
    console.take_over();
    console.clear_screen();
    console.print_text(std::string(static_cast<std::size_t>(c.column - 1), '.'));
    console.set_foreground(4, Site{});
    try {
      console.print_text("\t");
    } catch (const BoundedScreen::Exhausted&) {
      ADD_FAILURE() << "the tab did not end";
      continue;
    }
    EXPECT_EQ(console.position(), c.end);
    // Every cell from the tab's first blank to the end is a blank in the tab's colour.
    Position at = c.column > c.width ? Position{2, 1} : Position{1, c.column};
    while (at != c.end && at.row <= c.end.row) {
      if (at.column > c.width) {
        at = Position{at.row + 1, 1};
        continue;
      }
      EXPECT_EQ(screen.cell(at.row, at.column), (MemoryScreen::Cell{' ', kTab, true}))
          << "row " << at.row << ", column " << at.column;
      ++at.column;
    }
    if (c.end.column <= c.width) {
      EXPECT_EQ(screen.cell(c.end.row, c.end.column), (MemoryScreen::Cell{' ', kBefore, true}))
          << "past the stop";
    }
  }
}

TEST_F(ConsoleTest, LineEndAtTheWindowBottomScrollsOnlyTheWindow) {
  start();
  console.set_foreground(4, Site{});
  console.clear_screen();
  for (int i = 1; i <= 30; ++i) console.print_line("line " + std::to_string(i));
  // 30 lines in a window of 24 rows: lines 1 to 7 scrolled away, the last row empty.
  EXPECT_EQ(screen.row_text(1), "line 8");
  EXPECT_EQ(screen.row_text(23), "line 30");
  EXPECT_EQ(screen.row_text(24), "");
  EXPECT_EQ(screen.row_text(25), "");
  EXPECT_EQ(console.position(), (Position{24, 1}));
  EXPECT_EQ(screen.cell(1, 1).colour, (Colour{4, 0}));
  EXPECT_EQ(screen.cell(24, 80).colour, (Colour{4, 0}));  // scrolled-in blanks carry the colour
}

TEST_F(ConsoleTest, NothingPrintedEverReachesTheLastRow) {
  start();
  console.clear_screen();
  // 31 (down) stops at the window's last row; 28 (right) does not go past it either.
  console.print_text(std::string(40, '\x1F') + std::string(200, 'w') + std::string(100, '\x1C'));
  console.print_text(std::string(std::size_t{80} * 30, 'z'));
  EXPECT_EQ(screen.lowest_row_written(), 24);
  EXPECT_EQ(screen.row_text(25), "");
  EXPECT_LE(console.position().row, 24);
}

TEST_F(ConsoleTest, DownStopsAtTheWindowsLastRowWithoutScrolling) {
  start();
  console.clear_screen();
  console.print_text("top");
  console.print_text(std::string(30, '\x1F') + "B");
  EXPECT_EQ(screen.row_text(1), "top");
  EXPECT_EQ(console.position(), (Position{24, 5}));
}

TEST_F(ConsoleTest, FormFeedClearsAndBellRings) {
  start();
  console.print_text("junk");
  console.print_text(
      "\x0C"
      "A\x07");
  EXPECT_EQ(screen.text(), "A");
  EXPECT_EQ(screen.bells(), 1);
  EXPECT_EQ(console.position(), (Position{1, 2}));
}

TEST_F(ConsoleTest, ForegroundColoursLaterTextOnlyAndRefusesOutOfRange) {
  start();
  console.clear_screen();
  console.print_text("a");
  console.set_foreground(20, Site{});
  console.print_text("b");
  EXPECT_EQ(screen.cell(1, 1).colour, (Colour{7, 0}));
  EXPECT_EQ(screen.cell(1, 2).colour, (Colour{20, 0}));
  for (int bad : {-1, 32, 255}) {
    try {
      console.set_foreground(bad, Site{});
      ADD_FAILURE() << bad << " accepted";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message, "Illegal function call");
    }
  }
  EXPECT_EQ(console.colour().foreground, 20);
}

TEST_F(ConsoleTest, ClearBlanksEveryRowInTheColourAndHomes) {
  start();
  console.set_foreground(4, Site{});
  screen.child_writes(25, 3, "x");
  console.print_text("abc");
  console.clear_screen();
  EXPECT_EQ(screen.text(), "");
  EXPECT_EQ(screen.cell(25, 3), (MemoryScreen::Cell{' ', Colour{4, 0}, true}));
  EXPECT_EQ(console.position(), (Position{1, 1}));
  console.print_text("red");
  EXPECT_EQ(screen.cell(1, 1).colour, (Colour{4, 0}));
}

// Output is held until a line's end, and then all of it goes out in one flush: a line
// printed in pieces is one write, on the screen and to standard output.
TEST(ConsoleLines, AreOneFlushAtTheirEnd) {
  for (bool to_terminal : {true, false}) {
    SCOPED_TRACE(to_terminal ? "the terminal" : "redirected");
    MemoryScreen screen(80, 25);
    RecordingStreams streams;
    TerminalKind kind{.input_is_console = true, .output_is_console = to_terminal};
    Console console(screen, streams, kind);
    console.take_over();
    const int before = screen.flushes();
    for (const char* piece : {"NOTES   ", " ", "TXT", " ", "     1234", " ", "12-25-93", " "})
      console.print_text(piece);
    EXPECT_EQ(screen.flushes(), before);
    EXPECT_TRUE(streams.writes.empty());
    console.print_line(" 10:05a");
    EXPECT_EQ(screen.flushes(), before + 1);
    EXPECT_TRUE(screen.all_sent());
    if (!to_terminal) {
      EXPECT_EQ(streams.writes,
                std::vector<std::string>{"NOTES    TXT      1234 12-25-93  10:05a\r\n"});
    }
    // A long line with line ends of its own is one flush too, and so is the flush asked
    // for before a wait, with nothing held.
    console.print_line(std::string(200, 'q') + "\t\r\n");
    EXPECT_EQ(screen.flushes(), before + 2);
    EXPECT_EQ(streams.writes.size(), to_terminal ? 0u : 2u);
    console.flush();
    EXPECT_EQ(streams.writes.size(), to_terminal ? 0u : 2u);
  }
}

TEST_F(ConsoleTest, RedirectedOutputIsBytesWithCrLfAndNoScreenChange) {
  start(false);
  console.set_foreground(4, Site{});
  console.clear_screen();  // still clears the screen, writes nothing
  EXPECT_EQ(streams.out, "");
  console.print_line(".");
  console.print_text(std::string("a\rb\nc\0d", 7));
  console.print_line("");
  EXPECT_EQ(streams.out, std::string(".\r\na\r\nb\r\ncd\r\n"));
  EXPECT_EQ(screen.text(), "");
  EXPECT_EQ(console.position(), (Position{1, 1}));
}

TEST_F(ConsoleTest, RedirectedOutputKeepsTheRoomRuleAndItsTabStops) {
  start(false);
  console.print_text(std::string(75, 'a'));
  console.print_text("12-25-93");  // 6 columns left: starts a new line
  EXPECT_EQ(streams.out, std::string(75, 'a') + "\r\n12-25-93");
  EXPECT_EQ(console.output_column(), 9);

  struct TabCase {
    int from;
    int to;
  };
  for (TabCase c :
       {TabCase{1, 9}, TabCase{7, 9}, TabCase{8, 17}, TabCase{9, 17}, TabCase{16, 25}}) {
    console.print_line("");
    if (c.from > 1) console.print_text(std::string(static_cast<std::size_t>(c.from - 1), '-'));
    console.print_text("\t");
    EXPECT_EQ(console.output_column(), c.to) << "tab from " << c.from;
  }
  // Past the row's end every non-empty text starts a new line.
  console.print_line("");
  console.print_text(std::string(100, 'b'));
  console.print_text("x");
  EXPECT_EQ(console.output_column(), 2);
  std::size_t before = streams.out.size();
  console.print_text(std::string("\x1C\x07", 2));  // no control action, bytes as they are
  EXPECT_EQ(streams.out.substr(before), std::string("\x1C\x07", 2));
  EXPECT_EQ(screen.bells(), 0);
}

TEST_F(ConsoleTest, TakeBackFromTheLastRowScrollsTheWindow) {
  start();
  console.clear_screen();
  console.print_line("first");
  console.hand_over();
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.cursor(), (Position{2, 1}));
  screen.set_cursor({25, 14});  // where the child left it
  console.take_back();
  EXPECT_EQ(console.position(), (Position{24, 1}));
  EXPECT_EQ(screen.row_text(24), "");
  EXPECT_FALSE(screen.cursor_visible());

  console.hand_over();
  screen.set_cursor({7, 81});  // pending wrap left by the child
  console.take_back();
  EXPECT_EQ(console.position(), (Position{7, 81}));
}

TEST_F(ConsoleTest, ReportLineEndsScrollSoNoLineIsOverwritten) {
  start();
  console.clear_screen();
  for (int i = 0; i < 24; ++i) console.print_line("row" + std::to_string(i));
  console.report_line_end();
  console.report_text("File not found");
  console.report_line_end();
  console.report_line_end();
  console.report_text("Hit any key to return to system");
  EXPECT_EQ(screen.row_text(24), "Hit any key to return to system");
  EXPECT_EQ(screen.row_text(22), "File not found");
  EXPECT_EQ(screen.row_text(20), "row23");
}

}  // namespace
}  // namespace quoplem

namespace quoplem {
namespace {

using test_support::MemoryScreen;
using test_support::RecordingStreams;

// A screen that cannot place the cursor and shows each byte as "<hex>" in its plain
// form, so that the test sees which bytes went through it.
class LineScreen : public MemoryScreen {
 public:
  using MemoryScreen::MemoryScreen;
  std::string plain_text(std::string_view bytes) const override {
    std::string out;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b == '\r' || b == '\n' || b == '\t' || (b >= 'a' && b <= 'z')) {
        out.push_back(c);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += {'<', kHex[b >> 4], kHex[b & 15], '>'};
      }
    }
    return out;
  }
};

// A resize noticed at a flush: the model keeps what fits, the output position on its
// text, and from then on the window, its last row and the room rule are the new size's.
TEST_F(ConsoleTest, AfterAShrinkTheOutputKeepsToTheNewWindow) {
  start();
  console.clear_screen();
  for (int i = 1; i <= 20; ++i) console.print_line("line " + std::to_string(i));
  console.print_text(std::string(85, 'w'));  // wraps onto row 22
  screen.resize(60, 15);
  console.flush();
  // Row 22 is now the window's last row, 14: rows 1 to 8 went, as a terminal scrolls.
  EXPECT_EQ(console.screen_width(), 60);
  EXPECT_EQ(console.last_window_row(), 14);
  EXPECT_EQ(console.position(), (Position{14, 6}));
  EXPECT_EQ(screen.row_text(1), "line 9");
  EXPECT_EQ(screen.row_text(12), "line 20");
  EXPECT_EQ(screen.row_text(13), std::string(60, 'w'));  // cut at the new edge
  EXPECT_EQ(screen.row_text(14), "wwwww");
  EXPECT_FALSE(screen.cell(15, 1).written);

  // 60 columns: 20 characters at column 45 no longer fit.
  console.print_line("");
  console.print_text(std::string(44, 'a'));
  console.print_text(std::string(20, 'b'));
  EXPECT_EQ(console.position(), (Position{14, 21}));
  EXPECT_EQ(screen.row_text(13), std::string(44, 'a'));
  for (int i = 0; i < 30; ++i) console.print_line("more");
  EXPECT_EQ(screen.row_text(13), "more");
  for (int c = 1; c <= 60; ++c) EXPECT_FALSE(screen.cell(15, c).written) << c;
  console.give_back();
  EXPECT_EQ(screen.cursor(), (Position{14, 1}));
}

TEST_F(ConsoleTest, AfterAGrowTheTextStaysAndTheWindowReachesTheNewLastRowButOne) {
  start();
  console.clear_screen();
  console.print_line("one");
  console.print_text("two");
  screen.resize(100, 30);
  console.flush();
  EXPECT_EQ(console.position(), (Position{2, 4}));
  EXPECT_EQ(screen.row_text(1), "one");
  EXPECT_EQ(screen.row_text(2), "two");
  EXPECT_FALSE(screen.cell(1, 81).written);
  console.print_text(std::string(97, 'x'));  // fits on a row of 100
  EXPECT_EQ(console.position(), (Position{2, 101}));
  console.print_text("y");
  EXPECT_EQ(console.position(), (Position{3, 2}));
  for (int i = 0; i < 40; ++i) console.print_line("more");
  EXPECT_EQ(screen.lowest_row_written(), 29);
  EXPECT_EQ(screen.row_text(29), "");
  EXPECT_EQ(screen.row_text(28), "more");
  for (int c = 1; c <= 100; ++c) EXPECT_FALSE(screen.cell(30, c).written) << c;
}

// A console that cannot be addressed (a dumb terminal, or one that never answered).
const TerminalKind kLines{
    .input_is_console = true, .output_is_console = true, .addressable = false};

TEST(ConsoleOnALineScreen, WritesTheRedirectedFormThroughThePlainGlyphs) {
  LineScreen screen(80, 25);
  RecordingStreams streams;
  Console console(screen, streams, kLines);
  console.take_over();
  console.set_foreground(4, Site{});
  console.clear_screen();
  console.print_text(std::string(75, 'a'));
  console.print_text("bbbbbbbb");  // the room rule, with the redirected column
  console.print_line(std::string("c\x1b[31m\x07\xe1\r\x00\x7f\td", 13));
  EXPECT_EQ(streams.out,
            std::string(75, 'a') + "\r\nbbbbbbbbc<1B><5B><33><31>m<07><E1>\r\n<7F>\td\r\n");
  EXPECT_EQ(console.output_column(), 1);
  // Nothing reaches the cells: a screen that cannot be addressed shows no cells.
  EXPECT_EQ(screen.text(), "");
  EXPECT_EQ(screen.bells(), 0);

  console.report_text(std::string("x\x01", 2));
  console.report_line_end();
  EXPECT_EQ(streams.out.substr(streams.out.size() - 7), "x<01>\r\n");
}

TEST(ConsoleOnALineScreen, RedirectedOutputStaysAsItIsWhateverTheScreen) {
  LineScreen screen(80, 25);
  RecordingStreams streams;
  TerminalKind redirected = kLines;
  redirected.output_is_console = false;
  Console console(screen, streams, redirected);
  console.take_over();
  console.print_line(std::string("\x1b\xe1", 2));
  EXPECT_EQ(streams.out, std::string("\x1b\xe1\r\n", 4));
}

}  // namespace
}  // namespace quoplem
