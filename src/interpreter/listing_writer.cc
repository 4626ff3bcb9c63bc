// The listing writer: each folder's entry lines made on the reading threads, its
// header and the running totals on the writing one.
#include "interpreter/listing_writer.h"

#include <time.h>

#include <memory>

#include "interpreter/listing_format.h"
#include "interpreter/local_clock.h"
#include "interpreter/short_name.h"
#include "platform/cp437.h"

namespace quoplem::interpreter {
namespace {

// A folder's summary line and the blank line after it, at most.
constexpr std::size_t kSummaryReserve = 64;

// What prepare() needs, one for each reading thread, so that readers share nothing.
struct LineScratch final : FolderSink::Scratch {
  ShortNamer namer;
  std::vector<std::string_view> names;
  std::vector<ShownName> shown;
  CivilDays civil;
};

}  // namespace

ListingWriter::ListingWriter(OutputBuffer* out, std::string_view start_path)
    : out_(out), path_(cp437::from_utf8(start_path, '_')), days_(std::make_unique<DayOffsets>()) {
  // Once, here, before any reader starts: localtime_r then works from what was read.
  tzset();
}

std::unique_ptr<FolderSink::Scratch> ListingWriter::new_scratch() {
  return std::make_unique<LineScratch>();
}

void ListingWriter::prepare(FolderContents* contents, Scratch* thread_scratch) {
  LineScratch& scratch = *static_cast<LineScratch*>(thread_scratch);
  scratch.names.clear();
  for (const Entry& e : contents->entries) scratch.names.push_back(contents->name(e));
  scratch.namer.assign(scratch.names, &scratch.shown);

  // The entry lines, then the summary and the blank line after it, in room taken once.
  std::string& text = contents->prepared;
  constexpr std::size_t kEntryLine = listing::kEntryWidth + listing::kLineEnd.size();
  const std::size_t lines = contents->entries.size() * kEntryLine;
  text.reserve(lines + kSummaryReserve);
  text.resize(lines);
  char* line = text.data();
  std::tm when;
  LocalClock clock(days_.get(), &scratch.civil);
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < contents->entries.size(); ++i) {
    const Entry& e = contents->entries[i];
    clock.convert(e.mtime, &when);
    format_entry(scratch.shown[i], e.folder, e.size, when, line);
    listing::kLineEnd.copy(line + listing::kEntryWidth, listing::kLineEnd.size());
    line += kEntryLine;
    if (!e.folder) {
      ++files;
      bytes += e.size;
    }
  }
  append_folder_summary(files, bytes, &text);
  text.append(listing::kLineEnd);
  contents->files = files;
  contents->bytes = bytes;
}

bool ListingWriter::on_folder(std::size_t depth, std::string_view name,
                              const FolderContents& contents) {
  // Every piece of memory it takes is had before anything changes: when memory runs
  // out, nothing of the folder is written, and the walk can hand it over again.
  std::string shown = depth > 0 ? cp437::from_utf8(name, '_') : std::string();
  const std::size_t base = depth > 0 ? path_ends_[depth - 1] : path_.size();
  const bool slash = depth > 0 && (base == 0 || path_[base - 1] != '/');
  const std::size_t length = base + (slash ? 1 : 0) + shown.size();
  // The header's lead, its line end and the blank line after it.
  constexpr std::size_t kHeaderReserve = listing::kHeaderLead.size() + 2 * listing::kLineEnd.size();
  std::string& text = out_->text();
  path_.reserve(length);
  path_ends_.reserve(depth + 1);
  text.reserve(text.size() + length + kHeaderReserve + contents.prepared.size());

  if (depth > 0) {
    path_.resize(base);
    if (slash) path_ += '/';
    path_ += shown;
  }
  path_ends_.resize(depth + 1);
  path_ends_[depth] = path_.size();
  append_header(path_, &text);
  text.append(listing::kLineEnd);
  text.append(contents.prepared);
  out_->drain();
  // Only this thread writes the counts; the others only read them.
  total_bytes_ += contents.bytes;
  counts_.folders.store(counts_.folders.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
  counts_.files.store(counts_.files.load(std::memory_order_relaxed) + contents.files,
                      std::memory_order_relaxed);
  return out_->error() == 0;
}

bool ListingWriter::finish(bool totals, std::uint64_t free_bytes) {
  std::string& text = out_->text();
  if (totals) append_totals(counts_.files.load(std::memory_order_relaxed), total_bytes_, &text);
  append_free(free_bytes, &text);
  return out_->flush();
}

}  // namespace quoplem::interpreter
