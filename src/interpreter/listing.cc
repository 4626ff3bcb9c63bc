/*
 * Turns folders, handed over one at a time with parents first, into listing text that gathers in
 * an OutputBuffer and goes out in large writes. Each on_folder call adds a header, the entry lines
 * and a summary, and keeps the path and running totals for the next; finish adds the closing lines
 * and flushes the rest. A write error stays with the buffer, and both calls report it by returning
 * false.
 */
#include "interpreter/listing.h"

#include <time.h>

#include "interpreter/listing_format.h"
#include "interpreter/sys.h"
#include "platform/cp437.h"

namespace quoplem::interpreter {

OutputBuffer::OutputBuffer(int fd) : fd_(fd) { text_.reserve(kWriteSize + kMaxLine + 64); }

bool OutputBuffer::flush() {
  // After a failed write the first errno is kept and later text is dropped, so output does not
  // resume past a gap.
  if (error_ == 0 && !text_.empty() && !xwrite_all(fd_, text_.data(), text_.size())) {
    error_ = errno;
  }
  text_.clear();
  return error_ == 0;
}

ListingWriter::ListingWriter(OutputBuffer* out, std::string_view start_path)
    : out_(out), path_(cp437::from_utf8(start_path, '_')) {
  // Once, here: localtime_r then works from what was read, with no look-up per entry.
  tzset();
}

const std::tm& ListingWriter::local_time(std::int64_t seconds) {
  // Files saved together share their time; a folder of copies costs one conversion.
  if (!cached_ || seconds != cached_seconds_) {
    auto t = static_cast<time_t>(seconds);
    // Past the years a tm holds there is no date: std::tm{} shows as kTimeUnknown.
    if (localtime_r(&t, &cached_tm_) == nullptr) cached_tm_ = std::tm{};
    cached_seconds_ = seconds;
    cached_ = true;
  }
  return cached_tm_;
}

bool ListingWriter::on_folder(std::size_t depth, std::string_view name,
                              const FolderContents& contents) {
  if (depth > 0) {
    // path_ends_ holds the path's length at each depth. With "/r" at depth 0 and "/r/a" before, a
    // sibling b cuts back to length 2 and gives "/r/b". The parent must therefore have come first.
    path_.resize(path_ends_[depth - 1]);
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += cp437::from_utf8(name, '_');
  }
  path_ends_.resize(depth + 1);
  path_ends_[depth] = path_.size();

  names_.clear();
  for (const Entry& e : contents.entries) names_.push_back(contents.name(e));
  namer_.assign(names_, &shown_);

  std::string& text = out_->text();
  append_header(path_, &text);
  text.append("\r\n");
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  char line[kEntryWidth + 2];
  line[kEntryWidth] = '\r';
  line[kEntryWidth + 1] = '\n';
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    const Entry& e = contents.entries[i];
    format_entry(shown_[i], e.folder, e.size, local_time(e.mtime), line);
    text.append(line, sizeof line);
    if (!e.folder) {
      ++files;
      bytes += e.size;
    }
    out_->drain();
  }
  append_folder_summary(files, bytes, &text);
  text.append("\r\n");
  out_->drain();
  total_files_ += files;
  total_bytes_ += bytes;
  return out_->error() == 0;
}

bool ListingWriter::finish(bool totals, std::uint64_t free_bytes) {
  std::string& text = out_->text();
  if (totals) append_totals(total_files_, total_bytes_, &text);
  append_free(free_bytes, &text);
  return out_->flush();
}

}  // namespace quoplem::interpreter
