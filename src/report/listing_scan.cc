#include "report/listing_scan.h"

#include "report/listing_capture.h"
#include "report/listing_reader.h"
#include "report/poll_key.h"
#include "report/run.h"

QUOPLEM_FAILURE_SITES(4);

namespace quoplem {
namespace {

using listing::kHeaderMark;

// A header line is remembered for the next entry shown.
[[gnu::noinline]] void remember_header(ScanState& state, std::string_view line) {
  state.dir_header.assign(line, kSites.here());
  state.header_mark = HeaderMark::kUnshown;
}

// A line whose date field equals the target date, with every test in its order.
[[gnu::noinline]] void treat_dated_line(Run& run, ScanState& state, std::string_view line) {
  Console& out = run.console;
  std::string_view name_field = listing::kName.of(line);
  if (name_field == kHeaderMark) {
    remember_header(state, line);
    return;
  }
  if (line.starts_with(listing::kPassedOver)) return;
  std::string_view ext_field = listing::kExtension.of(line);
  if (name_field == listing::kOwnName && ext_field == listing::kOwnExtension) return;
  std::string_view size_field = listing::kSize.of(line);
  std::string_view date_field = listing::kDate.of(line);
  std::string_view time_field = listing::kTime.of(line);
  if (state.header_mark == HeaderMark::kUnshown) out.print_line(state.dir_header);
  out.print_text(name_field);
  out.print_text(" ");
  out.print_text(ext_field);
  out.print_text(" ");
  out.print_text(size_field);
  out.print_text(" ");
  out.print_text(date_field);
  out.print_text(" ");
  out.print_line(time_field);
  state.header_mark = HeaderMark::kShown;
}

}  // namespace

void treat_line(Run& run, ScanState& state, std::string_view line) {
  // Nearly every line fails the date test, and one that fails it can only be a header
  // line: the other tests wait for a match, in calls of their own, so that the common
  // way through stays short.
  if (date_matches(line, run.target_date.view())) {
    treat_dated_line(run, state, line);
  } else if (listing::kName.of(line) == kHeaderMark) {
    remember_header(state, line);
  }
}

ScanEnd scan_listing(Run& run) {
  Console& out = run.console;
  out.clear_screen();
  out.set_foreground(2, kSites.here());
  out.print_text("These are all the files saved on ");
  out.print_text(run.target_date);
  out.print_line(".");
  out.set_foreground(3, kSites.here());

  // A run of NUL bytes holds a line open for as long as it lasts: the keyboard is
  // polled inside it too, and a key (or the end of the input) then ends the line where
  // it stands.
  std::optional<Text> key = Text();
  ListingReader reader(run.file_table, kListingFileNumber, [&] {
    key = poll_key(run);
    return !key || !key->empty();
  });
  ScanState state;
  // Most lines are passed over in less time than a call takes: the poll is left out
  // while the keyboard tells that nothing was typed, which gives what it would give.
  const NothingTyped nothing_typed =
      run.env.kind.input_is_console ? run.env.keyboard.nothing_typed() : NothingTyped();
  std::string_view listing_line;  // the reader's own line, kept until the next read
  for (;;) {
    listing_line = reader.read_listing_line(kSites.here());
    if (!key) return ScanEnd::kInputEnded;
    treat_line(run, state, listing_line);
    bool at_end = reader.listing_at_end(kSites.here());
    // Polled also at the end, so a key waiting then is taken out all the same; a key
    // that ended the line has been taken already.
    if (!reader.ended_by_key() && !nothing_typed.holds()) key = poll_key(run);
    if (!key) return ScanEnd::kInputEnded;
    if (at_end || !key->empty()) break;
  }
  out.print_line(" ");
  out.print_line(listing_line);
  return ScanEnd::kFinished;
}

}  // namespace quoplem
