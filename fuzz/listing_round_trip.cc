// The interpreter's listing read back by the report's reader: for any folders, names,
// sizes and times, every folder gives its header (which the scan recognises), a blank
// line, one 39-character entry line per entry in the fixed columns, its summary and a
// blank line; the totals and the free-space line come last. No name, however odd, adds
// or splits a line.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "interpreter/listing_format.h"
#include "interpreter/listing_writer.h"
#include "listing/layout.h"
#include "memory_listing.h"
#include "platform/cp437.h"
#include "report/file_table.h"
#include "report/listing_reader.h"

namespace {

using namespace quoplem;
using interpreter::Entry;
using interpreter::FolderContents;

// The writer is given depth, name and contents; path is only what the reader's side expects to
// find in the header.
struct Folder {
  std::size_t depth = 0;
  std::string name;
  std::string path;  // as the header shows it
  FolderContents contents;
};

// No file name can hold "/" or NUL, so both become "_". An empty name becomes "n" and ".x" becomes
// "n.x", so that none is hidden.
std::string some_name(FuzzedDataProvider& input) {
  std::string name = input.ConsumeRandomLengthString(24);
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\0', '_');
  if (name.empty() || name[0] == '.') name.insert(0, "n");
  return name;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

void check_entry(std::string_view line, const Entry& entry) {
  // The width is checked first because the fixed positions below rely on it. Columns count from 1:
  // the blanks at 9, 13, 23 and 32 part name, extension, size, date and time.
  FUZZ_CHECK(line.size() == listing::kEntryWidth);
  for (std::size_t column : {9u, 13u, 23u, 32u}) FUZZ_CHECK(line[column - 1] == ' ');
  // The scan takes it as an entry: neither a header nor a line to pass over.
  FUZZ_CHECK(line.substr(0, 8) != "Director" && line.substr(0, 3) != "   ");
  std::string_view size = line.substr(13, 9);
  if (entry.folder) {
    FUZZ_CHECK(size == "<DIR>    ");
  } else if (entry.size <= 999'999'999) {
    // At most nine digits reach this branch, so 9 - want.size() cannot wrap; 1234 must show as
    // five blanks and "1234".
    std::string want = std::to_string(entry.size);
    FUZZ_CHECK(size == std::string(9 - want.size(), ' ') + want);
  } else {
    FUZZ_CHECK(std::string_view("KMGT").find(size[8]) != std::string_view::npos);
    std::string_view number = size.substr(0, 8);
    // For an all-blank number find_first_not_of gives npos. The min cuts that to the length, which
    // leaves an empty view for the next check to refuse.
    number.remove_prefix(std::min(number.find_first_not_of(' '), number.size()));
    FUZZ_CHECK(!number.empty() && std::all_of(number.begin(), number.end(), digit));
  }
  // A time the calendar cannot show has one fixed mark in the date and time columns.
  if (line.substr(23) == interpreter::kTimeUnknown) return;
  std::string_view date = line.substr(23, 8);
  FUZZ_CHECK(digit(date[0]) && digit(date[1]) && date[2] == '-' && digit(date[3]) &&
             digit(date[4]) && date[5] == '-' && digit(date[6]) && digit(date[7]));
  std::string_view time = line.substr(32, 7);
  FUZZ_CHECK(time[0] == ' ' && (time[6] == 'a' || time[6] == 'p') && time[3] == ':' &&
             digit(time[4]) && digit(time[5]) && digit(time[2]));
  // The tens column may be blank: "  9:05a" gives 0 + 9 and " 12:30p" gives 10 + 2. The last check
  // refuses a leading zero, as in " 09:05a", and hour 0 is never valid.
  const int hour = (time[1] == ' ' ? 0 : (time[1] - '0') * 10) + (time[2] - '0');
  FUZZ_CHECK((time[1] == ' ' || digit(time[1])) && hour >= 1 && hour <= 12);
  FUZZ_CHECK((hour >= 10) == (time[1] != ' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool totals = input.ConsumeBool();
  const auto free_bytes = input.ConsumeIntegral<std::uint64_t>();
  const auto chunk = input.ConsumeIntegralInRange<std::size_t>(1, OpenFile::kBufferSize);
  std::vector<Folder> folders(input.ConsumeIntegralInRange<std::size_t>(1, 6));
  folders[0].path = fuzzing::kDrive;
  std::vector<std::string> path_at{folders[0].path};
  for (std::size_t f = 0; f < folders.size(); ++f) {
    Folder& folder = folders[f];
    if (f > 0) {
      // Folders come parent first, each at most one level deeper than the one before. So path_at,
      // which holds the path from the drive down to the previous folder, is only ever cut by the
      // resize, and its last element is then the parent. After depths 0, 1, 2, another folder at
      // depth 1 keeps just the drive.
      folder.depth = input.ConsumeIntegralInRange<std::size_t>(1, folders[f - 1].depth + 1);
      folder.name = some_name(input);
      path_at.resize(folder.depth);
      folder.path = path_at.back() + "/" + cp437::from_utf8(folder.name, '_');
      path_at.push_back(folder.path);
    }
    // The set drops duplicates and sorts by bytes, so a folder may get fewer entries than count.
    std::set<std::string> names;
    const auto count = input.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < count; ++i) names.insert(some_name(input));
    for (const std::string& name : names) {
      Entry e;
      // The offset must be taken before the name is appended below: entries find their names by
      // position in one shared string.
      e.name_offset = folder.contents.names.size();
      e.name_size = static_cast<std::uint16_t>(name.size());
      e.folder = input.ConsumeBool();
      // Half the sizes stay within 2'000'000'000, so that both plain and shortened numbers come up
      // often; the others may be any 64-bit value. Times are split likewise, negative ones
      // included.
      e.size = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(0, 2'000'000'000)
                                   : input.ConsumeIntegral<std::uint64_t>();
      e.mtime = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::int64_t>(0, 4'102'444'800)
                                    : input.ConsumeIntegral<std::int64_t>();
      folder.contents.names += name;
      folder.contents.entries.push_back(e);
    }
  }

  const int fd = memfd_create("listing", 0);
  FUZZ_CHECK(fd >= 0);
  {
    // The block ends the writer, and then the buffer it points to, before the file is measured and
    // read back.
    interpreter::OutputBuffer out(fd);
    interpreter::ListingWriter writer(&out, fuzzing::kDrive);
    const auto scratch = writer.new_scratch();
    for (Folder& folder : folders) {
      // The walk prepares each folder's entry lines on the thread that read it.
      writer.prepare(&folder.contents, scratch.get());
      FUZZ_CHECK(writer.on_folder(folder.depth, folder.name, folder.contents));
    }
    FUZZ_CHECK(writer.finish(totals, free_bytes));
  }
  std::string listing(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  FUZZ_CHECK(pread(fd, listing.data(), listing.size(), 0) == static_cast<ssize_t>(listing.size()));
  close(fd);

  fuzzing::MemoryListing file_system(listing, chunk);
  FileTable table(file_system);
  table.open_for_reading("dir.lis", 1, Site{});
  ListingReader reader(table, 1);
  auto next = [&] {
    // A listing that stops too soon is caught here, before the reader is asked for a line past the
    // end. The line is returned as a copy, so it does not depend on the reader's later reads.
    FUZZ_CHECK(!reader.listing_at_end(Site{}));
    return std::string(reader.read_listing_line(Site{}));
  };
  // Lines are taken strictly in the order written, so a name that added or split a line would
  // shift all that follow and break a later check. A folder without entries still has its header,
  // blank line, summary and blank line.
  for (const Folder& folder : folders) {
    FUZZ_CHECK(next() == "Directory of " + folder.path);
    FUZZ_CHECK(next().empty());
    for (const Entry& e : folder.contents.entries) check_entry(next(), e);
    FUZZ_CHECK(next().rfind("   ", 0) == 0);
    FUZZ_CHECK(next().empty());
  }
  if (totals) {
    FUZZ_CHECK(next() == "     Total files listed:");
    FUZZ_CHECK(next().rfind("   ", 0) == 0);
  }
  const std::string free_line = next();
  FUZZ_CHECK(free_line.rfind("   ", 0) == 0 && free_line.ends_with(" bytes free"));
  // Nothing may follow the free-space line.
  FUZZ_CHECK(reader.listing_at_end(Site{}));
  return 0;
}
