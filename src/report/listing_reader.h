// Lines of an open file, served from its 512-byte buffer. A byte 26 ends the data
// as the physical end does.
#pragma once

#include "base/failure.h"
#include "report/files.h"
#include "report/text.h"

namespace quoplem {

class ListingReader {
 public:
  static constexpr std::size_t kMaxLine = 32766;

  ListingReader(FileTable& files, int number) : files_(files), number_(number) {}

  // The next line without its line end. A carriage return ends a line (with a line
  // feed right after it); a line feed not after such a carriage return stays in the
  // line, with the line feeds after it and one carriage return right after them. NUL
  // bytes are dropped. Fails with "Input past end of file" when nothing is left.
  Text read_listing_line(Site site = Site::here());

  // True when nothing is left; looks at no more than the next byte and keeps it.
  bool listing_at_end(Site site = Site::here());

 private:
  // The next byte, or -1 when the data has ended; the byte is not taken.
  int peek(Site site);

  FileTable& files_;
  int number_;
  bool ended_ = false;
};

}  // namespace quoplem
