// Lines of an open file, served from its 512-byte buffer. A byte 26 ends the data
// as the physical end does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "listing/layout.h"
#include "report/file_table.h"

namespace quoplem {

class ListingReader {
 public:
  // NUL bytes dropped in one line before the key hook is asked again.
  static constexpr std::size_t kNulsPerPoll = std::size_t{64} * 1024;

  // Asked while a long run of NUL bytes is dropped (which no line limit can end):
  // true when a key was pressed, and the line in progress then ends at that point.
  using KeyPoll = std::function<bool()>;

  // The file under `number` stays open, and is read by nothing else, while the reader
  // is used: its record is looked up once, at the first read or end test.
  ListingReader(FileTable& table, int number, KeyPoll key_pressed = {})
      : table_(table), number_(number), key_pressed_(std::move(key_pressed)) {}

  // The next line without its line end, valid until the next read (listing_at_end
  // leaves it be). A carriage return ends a line (with a line feed right after it); a
  // line feed not after such a carriage return stays in the line, with the line feeds
  // after it and one carriage return right after them. NUL bytes are dropped, and the
  // key hook is asked after every kNulsPerPoll of them. Fails with "Input past end of
  // file" when nothing is left, with "Illegal function call" past listing::kMaxLine
  // bytes (dropped NUL bytes do not count).
  std::string_view read_listing_line(Site site);

  // The last line read was ended by a key pressed while NUL bytes were dropped.
  bool ended_by_key() const { return ended_by_key_; }

  // True when nothing is left; looks at no more than the next byte and keeps it.
  // Inline for the common case, a byte left in the buffer: it is asked after every line.
  bool listing_at_end(Site site) {
    if (file_ != nullptr && !ended_ && file_->next < file_->filled &&
        file_->buffer[file_->next] != kCtrlZ) {
      return false;
    }
    return !byte_left(open_file(site), site);
  }

 private:
  static constexpr char kCtrlZ = 26;

  OpenFile& open_file(Site site) { return file_ != nullptr ? *file_ : look_up(site); }
  OpenFile& look_up(Site site);
  // The line that does not lie whole in the buffer, or holds a byte that needs more than
  // to be kept; its first byte is in the buffer.
  std::string_view read_gathered(OpenFile& file, Site site);
  // True when a byte is left in the buffer, after reading the next block if the
  // buffer is used up; false once the data has ended.
  bool byte_left(OpenFile& file, Site site);
  // Takes `count` more bytes of the file into the line.
  void take(const char* bytes, std::size_t count, Site site);
  // Drops the NUL bytes from the buffer's next byte on; true when a key then ends
  // the line.
  bool drop_nuls(OpenFile& file);

  FileTable& table_;
  int number_;
  KeyPoll key_pressed_;
  OpenFile* file_ = nullptr;  // the record of `number_`, once looked up
  bool ended_ = false;
  bool ended_by_key_ = false;
  std::string line_;                 // reused from line to line
  std::size_t nuls_since_poll_ = 0;  // dropped in this line since the hook was asked
};

}  // namespace quoplem
