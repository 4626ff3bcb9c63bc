// The listing reader and the line treatment together, on any bytes as dir.lis: every
// line read agrees with a plain model of the line rules, the end is seen where the model
// ends, and treating each line keeps the scan's state, the report and the console sound.
#include "report/listing_scan.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "check.h"
#include "listing/layout.h"
#include "memory_listing.h"
#include "report/listing_capture.h"
#include "report/listing_reader.h"
#include "report/run.h"
#include "support/fakes.h"
#include "support/memory_screen.h"

namespace {

using namespace quoplem;
using test_support::FakeInterpreter;
using test_support::FixedClock;
using test_support::MemoryScreen;
using test_support::RecordingStreams;
using test_support::ScriptedKeyboard;

// `field` as the scan cuts it: characters from `start` (from 1), at most `count`.
std::string_view field(std::string_view line, std::size_t start, std::size_t count) {
  // A short line gives a short or empty field instead of an exception from substr. In a line of 20
  // characters, start 14 and count 9 give 7 characters, and start 24 gives none.
  if (start > line.size()) return {};
  return line.substr(start - 1, count);
}

// What the report line of an entry holds, line ends and NULs aside.
std::string without_line_ends(std::string_view bytes) {
  // Both sides of the comparison pass through this, so it tests which characters are written and
  // in what order, not where the lines break.
  std::string s;
  for (char c : bytes) {
    if (c != '\r' && c != '\n' && c != '\0') s.push_back(c);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto chunk = input.ConsumeIntegralInRange<std::size_t>(1, OpenFile::kBufferSize);
  const bool to_terminal = input.ConsumeBool();
  const int width = input.ConsumeIntegralInRange(40, 132);
  const int height = input.ConsumeIntegralInRange(2, 50);
  const bool own_date = input.ConsumeBool();
  std::string date =
      own_date ? input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(6, 8))
               : std::string("12-25-93");
  const std::string listing = input.ConsumeRemainingBytesAsString();
  const fuzzing::ModelLines model = fuzzing::model_lines(listing, listing::kMaxLine);

  MemoryScreen screen(width, height);
  ScriptedKeyboard keyboard;
  RecordingStreams streams;
  FixedClock clock;
  fuzzing::MemoryListing file_system(listing, chunk);
  FakeInterpreter processes;
  processes.start_error = ENOEXEC;
  const TerminalKind kind{.input_is_console = true, .output_is_console = to_terminal};
  RunEnvironment env{.screen = screen,
                     .keyboard = keyboard,
                     .streams = streams,
                     .clock = clock,
                     .file_system = file_system,
                     .processes = processes,
                     .kind = kind,
                     .drive = {.path = std::string(fuzzing::kDrive)},
                     .builtin_interpreter = "/none",
                     .start_folder = "/"};
  Run run(env);
  run.console.take_over();
  run.target_date = Text(date, Site{});
  run.file_table.open_for_reading("dir.lis", kListingFileNumber, Site{});

  ListingReader reader(run.file_table, kListingFileNumber);
  ScanState state;
  std::size_t index = 0;
  try {
    for (;; ++index) {
      std::string_view line = reader.read_listing_line(Site{});
      FUZZ_CHECK(index < model.too_long);
      FUZZ_CHECK(line == model.lines[index]);

      const ScanState before = state;
      const std::size_t written = streams.out.size();
      const std::size_t writes = streams.writes.size();
      treat_line(run, state, line);
      // Whatever a line shows is out by the end of the line, in one write a line.
      FUZZ_CHECK(screen.all_sent() && streams.held.empty());
      std::string_view l = line;
      const bool header = field(l, 1, 8) == "Director";
      const bool passed = field(l, 1, 3) == "   " ||
                          (field(l, 1, 8) == "DIR     " && field(l, 10, 3) == "LIS") ||
                          field(l, 24, 8) != date;
      if (header) {
        FUZZ_CHECK(state.dir_header == line && state.header_mark == HeaderMark::kUnshown);
      } else if (passed) {
        FUZZ_CHECK(state.dir_header == before.dir_header);
        FUZZ_CHECK(state.header_mark == before.header_mark);
        FUZZ_CHECK(streams.out.size() == written);
        FUZZ_CHECK(streams.writes.size() == writes);
      } else {
        FUZZ_CHECK(state.dir_header == before.dir_header &&
                   state.header_mark == HeaderMark::kShown);
        if (!to_terminal) {
          std::string shown =
              before.header_mark == HeaderMark::kUnshown ? std::string(before.dir_header) : "";
          shown.append(field(l, 1, 8)).append(" ").append(field(l, 10, 3)).append(" ");
          shown.append(field(l, 14, 9)).append(" ").append(field(l, 24, 8)).append(" ");
          shown.append(field(l, 33, 7));
          FUZZ_CHECK(without_line_ends(std::string_view(streams.out).substr(written)) ==
                     without_line_ends(shown));
          FUZZ_CHECK(streams.writes.size() ==
                     writes + (before.header_mark == HeaderMark::kUnshown ? 2 : 1));
        }
      }
      const Position p = run.console.position();
      FUZZ_CHECK(p.row >= 1 && p.row <= run.console.last_window_row());
      FUZZ_CHECK(p.column >= 1 && p.column <= run.console.screen_width() + 1);

      FUZZ_CHECK(reader.listing_at_end(Site{}) == (index + 1 == model.lines.size()));
      FUZZ_CHECK(line == model.lines[index]);  // the trailer shows it after the end test
      if (index + 1 == model.lines.size()) break;
    }
  } catch (const Failure& failure) {
    if (index == 0 && model.lines.empty()) {
      FUZZ_CHECK(failure.message == msg::kInputPastEnd);
    } else {
      FUZZ_CHECK(index == model.too_long && failure.message == msg::kIllegalFunctionCall);
    }
    return 0;
  }
  FUZZ_CHECK(index + 1 == model.lines.size() && model.too_long == model.lines.size());
  // Past the end the reader refuses, as the scan never asks.
  bool refused = false;
  try {
    reader.read_listing_line(Site{});
  } catch (const Failure& failure) {
    refused = failure.message == msg::kInputPastEnd;
  }
  FUZZ_CHECK(refused);
  return 0;
}
