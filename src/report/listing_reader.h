// Lines of an open file, served from its 512-byte buffer. A byte 26 ends the data
// as the physical end does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "report/files.h"

namespace quoplem {

class ListingReader {
 public:
  // Bytes a line may take from the file, NUL bytes included: a line that may hold
  // any number of dropped bytes could never end.
  static constexpr std::size_t kMaxLine = 32766;

  ListingReader(FileTable& files, int number) : files_(files), number_(number) {}

  // The next line without its line end, valid until the next read. A carriage return
  // ends a line (with a line feed right after it); a line feed not after such a
  // carriage return stays in the line, with the line feeds after it and one carriage
  // return right after them. NUL bytes are dropped. Fails with "Input past end of
  // file" when nothing is left, with "Illegal function call" past kMaxLine bytes.
  std::string_view read_listing_line(Site site = Site::here());

  // True when nothing is left; looks at no more than the next byte and keeps it.
  bool listing_at_end(Site site = Site::here());

 private:
  OpenFile& open_file(Site site);
  // True when a byte is left in the buffer, after reading the next block if the
  // buffer is used up; false once the data has ended.
  bool byte_left(OpenFile& file, Site site);
  // Takes `count` more bytes of the file into the line, `kept` of them stored.
  void take(const char* bytes, std::size_t count, std::size_t kept, Site site);

  FileTable& files_;
  int number_;
  bool ended_ = false;
  std::string line_;       // reused from line to line
  std::size_t taken_ = 0;  // bytes of the file in the line so far, NULs included
};

}  // namespace quoplem
