#include "report/listing_reader.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace quoplem {
namespace {

constexpr char kCtrlZ = 26;

}  // namespace

int ListingReader::peek(Site site) {
  if (ended_) return -1;
  OpenFile* file = files_.record(number_);
  if (file == nullptr) raise_failure(msg::kIllegalFunctionCall, site);
  if (file->next == file->filled && !files_.fill(*file, site)) {
    ended_ = true;
    return -1;
  }
  auto byte = static_cast<unsigned char>(file->buffer[file->next]);
  if (byte == kCtrlZ) {
    ended_ = true;  // nothing at or after it is ever read
    return -1;
  }
  return byte;
}

bool ListingReader::listing_at_end(Site site) { return peek(site) < 0; }

Text ListingReader::read_listing_line(Site site) {
  if (peek(site) < 0) raise_failure(msg::kInputPastEnd, site);
  OpenFile& file = *files_.record(number_);
  std::string line;
  auto add = [&](const char* bytes, std::size_t count) {
    if (line.size() + count > kMaxLine) raise_failure(msg::kIllegalFunctionCall, site);
    try {
      line.append(bytes, count);
    } catch (const std::bad_alloc&) {
      raise_failure(msg::kOutOfStringSpace, site);
    }
  };
  for (;;) {
    int c = peek(site);
    if (c < 0) break;
    // Ordinary bytes are taken a run at a time, straight from the buffer.
    const char* from = file.buffer.data() + file.next;
    const char* end = file.buffer.data() + file.filled;
    const char* stop = from;
    while (stop < end && *stop != '\r' && *stop != '\n' && *stop != '\0' && *stop != kCtrlZ) ++stop;
    if (stop > from) {
      add(from, static_cast<std::size_t>(stop - from));
      file.next += static_cast<std::size_t>(stop - from);
      continue;
    }
    ++file.next;
    if (c == '\0') continue;
    if (c == '\r') {
      if (peek(site) == '\n') ++file.next;
      break;
    }
    // A line feed not after an ending carriage return: it, the line feeds after it
    // and one carriage return right after them stay in the line.
    add("\n", 1);
    while (peek(site) == '\n') {
      ++file.next;
      add("\n", 1);
    }
    if (peek(site) == '\r') {
      ++file.next;
      add("\r", 1);
    }
  }
  return Text::adopt(std::move(line), site);
}

}  // namespace quoplem
