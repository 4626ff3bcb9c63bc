#include "report/listing_reader.h"

#include <array>
#include <new>

namespace quoplem {
namespace {

constexpr char kCtrlZ = 26;

// The bytes that end a run of ordinary bytes, looked up rather than compared four
// times: the run loop sees every byte of the listing.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> table{};
  for (char c : {'\r', '\n', '\0', kCtrlZ}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool special(char c) { return kSpecial[static_cast<unsigned char>(c)]; }

}  // namespace

OpenFile& ListingReader::open_file(Site site) {
  OpenFile* file = files_.record(number_);
  if (file == nullptr) raise_failure(msg::kIllegalFunctionCall, site);
  return *file;
}

bool ListingReader::byte_left(OpenFile& file, Site site) {
  if (ended_) return false;
  if (file.next == file.filled && !files_.fill(file, site)) {
    ended_ = true;
    return false;
  }
  if (file.buffer[file.next] == kCtrlZ) {
    ended_ = true;  // nothing at or after it is ever read
    return false;
  }
  return true;
}

bool ListingReader::listing_at_end(Site site) { return !byte_left(open_file(site), site); }

void ListingReader::take(const char* bytes, std::size_t count, std::size_t kept, Site site) {
  if (count > kMaxLine - taken_) raise_failure(msg::kIllegalFunctionCall, site);
  taken_ += count;
  if (kept == 0) return;
  try {
    line_.append(bytes, kept);
  } catch (const std::bad_alloc&) {
    raise_failure(msg::kOutOfStringSpace, site);
  }
}

std::string_view ListingReader::read_listing_line(Site site) {
  OpenFile& file = open_file(site);
  if (!byte_left(file, site)) raise_failure(msg::kInputPastEnd, site);
  line_.clear();
  taken_ = 0;
  const char* const buffer = file.buffer.data();
  while (byte_left(file, site)) {
    // Ordinary bytes are taken a run at a time, straight from the buffer.
    const char* from = buffer + file.next;
    const char* end = buffer + file.filled;
    const char* stop = from;
    while (stop < end && !special(*stop)) ++stop;
    if (stop > from) {
      auto count = static_cast<std::size_t>(stop - from);
      take(from, count, count, site);
      file.next += count;
      continue;
    }
    char c = *from;
    ++file.next;
    if (c == '\0') {
      take(from, 1, 0, site);
      continue;
    }
    if (c == '\r') {
      if (byte_left(file, site) && buffer[file.next] == '\n') ++file.next;
      break;
    }
    // A line feed not after an ending carriage return: it, the line feeds after it
    // and one carriage return right after them stay in the line.
    take(from, 1, 1, site);
    while (byte_left(file, site) && buffer[file.next] == '\n') {
      take(buffer + file.next, 1, 1, site);
      ++file.next;
    }
    if (byte_left(file, site) && buffer[file.next] == '\r') {
      take(buffer + file.next, 1, 1, site);
      ++file.next;
    }
  }
  return line_;
}

}  // namespace quoplem
