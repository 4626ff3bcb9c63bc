#include "report/listing_scan.h"

#include "report/listing_capture.h"
#include "report/listing_reader.h"
#include "report/run.h"

namespace quoplem {

Text poll_key(Run& run) {
  if (run.env.input_is_console) return Text(run.env.keyboard.poll());
  std::optional<unsigned char> byte = run.env.streams.read_in_byte();
  if (!byte) throw EndRun{};
  return Text(std::string(1, static_cast<char>(*byte)));
}

void treat_line(Run& run, ScanState& state, const Text& line) {
  Console& out = run.console;
  Text name_field = line.substring(1, 8);
  if (name_field == "Director") {
    state.dir_header = line;
    state.header_mark = Text("A");
    return;
  }
  if (line.substring(1, 3) == "   ") return;
  Text ext_field = line.substring(10, 3);
  if (name_field == "DIR     " && ext_field == "LIS") return;
  Text size_field = line.substring(14, 9);
  Text date_field = line.substring(24, 8);
  Text time_field = line.substring(33, 7);
  if (!(date_field == run.target_date)) return;
  if (state.header_mark == "A") out.print_line(state.dir_header);
  out.print_text(name_field);
  out.print_text(" ");
  out.print_text(ext_field);
  out.print_text(" ");
  out.print_text(size_field);
  out.print_text(" ");
  out.print_text(date_field);
  out.print_text(" ");
  out.print_line(time_field);
  state.header_mark = Text("B");
}

void scan_listing(Run& run) {
  Console& out = run.console;
  out.clear_screen();
  out.set_foreground(2);
  out.print_text("These are all the files saved on ");
  out.print_text(run.target_date);
  out.print_line(".");
  out.set_foreground(3);

  ListingReader reader(run.files, kListingFile);
  ScanState state;
  Text listing_line;
  for (;;) {
    listing_line = reader.read_listing_line();
    treat_line(run, state, listing_line);
    bool at_end = reader.listing_at_end();
    // Polled also at the end, so a key waiting then is taken out all the same.
    Text key = poll_key(run);
    if (at_end || !key.empty()) break;
  }
  out.print_line(" ");
  out.print_line(listing_line);
}

}  // namespace quoplem
