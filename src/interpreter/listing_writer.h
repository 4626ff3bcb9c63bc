// The listing writer: turns the folders of a walk into listing lines on a descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/local_clock.h"
#include "interpreter/output_buffer.h"
#include "interpreter/walker.h"

namespace quoplem::interpreter {

// What has been listed so far: written by the writer alone, read from other threads
// while the listing is written.
struct ListingCounts {
  std::atomic<std::uint64_t> folders{0};
  std::atomic<std::uint64_t> files{0};
};

// Writes the listing of a walk: for each folder its header line (the host path in code
// page 437: the start folder's path as given, each folder beneath it that path, "/"
// and its name), a blank line, its entry lines, its summary line and a blank line.
// prepare() makes the entry lines and the summary on the walk's reading threads.
// Times are local, the time zone read once, at construction.
class ListingWriter final : public FolderSink {
 public:
  // `start_path`: the host path of the start folder, shown as it is given.
  ListingWriter(OutputBuffer* out, std::string_view start_path);

  std::unique_ptr<Scratch> new_scratch() override;
  void prepare(FolderContents* contents, Scratch* scratch) override;
  bool on_folder(std::size_t depth, std::string_view name, const FolderContents& contents) override;

  // Ends the listing: after a walk of subfolders the totals, then in any case the
  // free-space line, and writes out what is held. False when a write failed.
  bool finish(bool totals, std::uint64_t free_bytes);

  const ListingCounts& counts() const { return counts_; }

 private:
  OutputBuffer* out_;
  std::string path_;
  std::vector<std::size_t> path_ends_;  // length of path_ at each depth
  std::uint64_t total_bytes_ = 0;
  ListingCounts counts_;
  std::unique_ptr<DayOffsets> days_;
};

}  // namespace quoplem::interpreter
