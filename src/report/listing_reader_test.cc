#include "report/listing_reader.h"

#include <gtest/gtest.h>

#include "support/fixtures/run_fixture.h"

namespace quoplem {
namespace {

using test_support::RunFixture;
using test_support::write_file;

class ListingReaderTest : public RunFixture {
 protected:
  // Every line the reader yields from `bytes`, reading while the end test is false;
  // each is taken after the end test, as the scan uses it.
  std::vector<std::string> lines_of(const std::string& bytes) {
    write_file(drive + "/dir.lis", bytes);
    FileTable table(file_system);
    table.open_for_reading(drive + "/dir.lis", 1, Site{});
    ListingReader reader(table, 1);
    std::vector<std::string> lines;
    for (bool at_end = false; !at_end;) {
      std::string_view line = reader.read_listing_line(Site{});
      at_end = reader.listing_at_end(Site{});
      lines.emplace_back(line);
    }
    EXPECT_TRUE(reader.listing_at_end(Site{})) << "the end stays the end";
    return lines;
  }

  std::string_view first_read_failure(const std::string& bytes) {
    write_file(drive + "/dir.lis", bytes);
    FileTable table(file_system);
    table.open_for_reading(drive + "/dir.lis", 1, Site{});
    ListingReader reader(table, 1);
    try {
      reader.read_listing_line(Site{});
    } catch (const Failure& f) {
      return f.message;
    }
    return "";
  }
};

using Lines = std::vector<std::string>;

TEST_F(ListingReaderTest, LineEndsAndSpecialBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
  };
  const std::string nul("\0", 1);
  for (const Case& c : {
           Case{"crlf", "one\r\ntwo\r\n", {"one", "two"}},
           Case{"cr_alone", "one\rtwo\r", {"one", "two"}},
           Case{"lf_alone", "one\ntwo\r\nthree", {"one\ntwo", "three"}},
           Case{"lf_lf_cr", "a\n\n\rb\rc", {"a\n\n\rb", "c"}},
           Case{"cr_then_other", "a\rb", {"a", "b"}},
           Case{"two_crs", "a\r\rb", {"a", "", "b"}},
           Case{"nul_inside", "ab" + nul + "c\r\n", {"abc"}},
           Case{"ctrl_z_middle", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
           Case{"ctrl_z_after_line", "one\r\n\x1Atwo", {"one"}},
           Case{"no_line_end", "one\r\nlast", {"one", "last"}},
           Case{"extra_crlf", "one\r\n\r\n", {"one", ""}},
           Case{"blanks_and_high_bytes", "  \t\xe9 x  \r\n", {"  \t\xe9 x  "}},
       }) {
    EXPECT_EQ(lines_of(c.bytes), c.lines) << c.name;
  }
}

// Line ends are looked for many bytes at a time: each special byte at every column
// of the first fifty, at the start of the buffer and further on.
TEST_F(ListingReaderTest, SpecialBytesAtEveryColumn) {
  const std::string nul("\0", 1);
  const std::string before(100, 'x');
  for (std::size_t column = 0; column < 50; ++column) {
    const std::string a(column, 'a');
    for (const std::string& lead : {std::string(), before + "\r\n"}) {
      Lines first = lead.empty() ? Lines{} : Lines{before};
      auto with = [&](Lines more) {
        first.insert(first.end(), more.begin(), more.end());
        Lines all = first;
        first.resize(lead.empty() ? 0 : 1);
        return all;
      };
      SCOPED_TRACE("column " + std::to_string(column) + (lead.empty() ? "" : " after a line"));
      const std::string head = lead + a;
      EXPECT_EQ(lines_of(head + "\rbc\r\n"), with({a, "bc"}));
      EXPECT_EQ(lines_of(head + "\nbc\r\n"), with({a + "\nbc"}));
      EXPECT_EQ(lines_of(head + "\n\rbc\r\n"), with({a + "\n\rbc"}));
      EXPECT_EQ(lines_of(head + nul + "bc\r\n"), with({a + "bc"}));
      // A byte 26 right after a line end leaves no line after it; as the first byte, none.
      if (lead.empty() && a.empty()) {
        EXPECT_EQ(first_read_failure("\x1A"
                                     "bc\r\n"),
                  "Input past end of file");
      } else {
        EXPECT_EQ(lines_of(head + "\x1A" + "bc\r\n"), with(a.empty() ? Lines{} : Lines{a}));
      }
    }
  }
}

TEST_F(ListingReaderTest, LinesAcrossTheBufferEdge) {
  // CR at byte 512 and its LF at 513: the pair must still end one line.
  std::string first(511, 'a');
  EXPECT_EQ(lines_of(first + "\r\nb\r\n"), (Lines{first, "b"}));
  std::string big(5000, 'x');
  EXPECT_EQ(lines_of(big + "\r\n" + big), (Lines{big, big}));
  // A line whose end, or the byte after it, meets the end of a block: the next block
  // is read by the end test while the line is still in use.
  for (std::size_t length = 505; length <= 513; ++length) {
    for (const char* end : {"\r\n", "\r", "\r\n\r\n"}) {
      std::string line(length, 'a');
      line[0] = 'b';
      Lines expected{line, "next"};
      if (std::string_view(end).size() == 4) expected.insert(expected.begin() + 1, "");
      EXPECT_EQ(lines_of(line + end + "next\r\n"), expected) << length << " " << end;
    }
  }
}

TEST_F(ListingReaderTest, EmptyOrAtOnceEndedFilesHaveNoFirstLine) {
  EXPECT_EQ(first_read_failure(""), "Input past end of file");
  EXPECT_EQ(first_read_failure("\x1Arest"), "Input past end of file");
}

TEST_F(ListingReaderTest, LongestLineIs32766BytesNulBytesNotCounted) {
  std::string longest(32766, 'L');
  EXPECT_EQ(lines_of(longest + "\r\n"), (Lines{longest}));
  EXPECT_EQ(first_read_failure(std::string(32767, 'L') + "\r\n"), "Illegal function call");
  const std::string nuls(40000, '\0');
  EXPECT_EQ(lines_of(nuls + longest + "\r\nnext"), (Lines{longest, "next"}));
  EXPECT_EQ(lines_of(longest.substr(0, 10) + nuls + longest.substr(10) + "\r\n"), (Lines{longest}));
  EXPECT_EQ(first_read_failure(nuls + longest + "L\r\n"), "Illegal function call");
  // A listing whose end a crash padded with NUL bytes: they make one last, empty line.
  EXPECT_EQ(lines_of("a\r\nb\r\n" + nuls), (Lines{"a", "b", ""}));
  EXPECT_EQ(lines_of(nuls + "x"), (Lines{"x"}));
  // Runs past the point where a key hook would be asked, and the reader has none.
  EXPECT_EQ(lines_of(std::string(2 * ListingReader::kNulsPerPoll + 1, '\0') + "x\r\n"),
            (Lines{"x"}));
}

// The hook is asked after every 64 KiB of NUL bytes dropped in one line, however they
// are spread; when it says a key was pressed, the line ends right there and the next
// read goes on from the next byte.
TEST_F(ListingReaderTest, LongRunsOfNulBytesAskTheKeyPoll) {
  constexpr std::size_t kRun = ListingReader::kNulsPerPoll;
  const std::string run(kRun, '\0');
  write_file(drive + "/dir.lis", "ab" + run + run.substr(0, kRun / 2) + "c" + run.substr(kRun / 2) +
                                     "d\r\nnext" + run + "\r\n");
  FileTable table(file_system);
  table.open_for_reading(drive + "/dir.lis", 1, Site{});
  std::vector<bool> answers = {false, true, false};
  std::size_t asked = 0;
  ListingReader reader(table, 1, [&] {
    if (asked == answers.size()) return false;
    return static_cast<bool>(answers[asked++]);
  });

  // Asked after 64 Ki NUL bytes (no key), then after 64 Ki more, the "c" between them
  // (a key): the line ends there.
  EXPECT_EQ(reader.read_listing_line(Site{}), "abc");
  EXPECT_EQ(asked, 2u);
  EXPECT_TRUE(reader.ended_by_key());
  EXPECT_EQ(reader.read_listing_line(Site{}), "d");  // what is left of that line
  EXPECT_FALSE(reader.ended_by_key());
  EXPECT_EQ(reader.read_listing_line(Site{}), "next");
  EXPECT_EQ(asked, 3u);
  EXPECT_FALSE(reader.ended_by_key());
  EXPECT_TRUE(reader.listing_at_end(Site{}));
}

TEST_F(ListingReaderTest, ReadsTheSystemInBlocksOf512) {
  struct CountingFiles : PosixFileSystem {
    long read(int handle, char* buffer, std::size_t size, int* error) override {
      sizes.push_back(size);
      return PosixFileSystem::read(handle, buffer, size, error);
    }
    std::vector<std::size_t> sizes;
  } counting;
  write_file(drive + "/dir.lis", std::string(1500, 'a') + "\r\n");
  FileTable table(counting);
  table.open_for_reading(drive + "/dir.lis", 1, Site{});
  ListingReader reader(table, 1);
  EXPECT_TRUE(counting.sizes.empty()) << "opening reads nothing";
  reader.read_listing_line(Site{});
  EXPECT_TRUE(reader.listing_at_end(Site{}));
  EXPECT_EQ(counting.sizes,
            (std::vector<std::size_t>{512, 512, 512, 512}));  // 1502 bytes, then the end
}

}  // namespace
}  // namespace quoplem
