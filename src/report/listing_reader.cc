#include "report/listing_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quoplem {
namespace {

// The bytes that end a run of ordinary bytes.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> table{};
  for (char c : {'\r', '\n', '\0', char{26}}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool special(char c) { return kSpecial[static_cast<unsigned char>(c)]; }

// The first carriage return, line feed, NUL or byte 26 from `from` on, or `end`. Sixteen
// bytes at a time where the processor can: the scan sees every byte of the listing,
// and a listing line is about forty of them.
const char* find_special(const char* from, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  const __m128i ctrl_z = _mm_set1_epi8(26);
  while (end - from >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, nul), _mm_cmpeq_epi8(bytes, ctrl_z)));
    if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0) {
      return from + std::countr_zero(mask);
    }
    from += 16;
  }
#endif
  while (from < end && !special(*from)) ++from;
  return from;
}

}  // namespace

OpenFile& ListingReader::look_up(Site site) {
  file_ = table_.record(number_);
  if (file_ == nullptr) raise_failure(msg::kIllegalFunctionCall, site);
  return *file_;
}

bool ListingReader::byte_left(OpenFile& file, Site site) {
  if (ended_) return false;
  if (file.next == file.filled && !table_.fill(file, site)) {
    ended_ = true;
    return false;
  }
  if (file.buffer[file.next] == kCtrlZ) {
    ended_ = true;  // nothing at or after it is ever read
    return false;
  }
  return true;
}

void ListingReader::take(const char* bytes, std::size_t count, Site site) {
  if (count > listing::kMaxLine - line_.size()) raise_failure(msg::kIllegalFunctionCall, site);
  try {
    line_.append(bytes, count);
  } catch (const std::bad_alloc&) {
    raise_failure(msg::kOutOfStringSpace, site);
  }
}

bool ListingReader::drop_nuls(OpenFile& file) {
  const char* const buffer = file.buffer.data();
  // Up to the next ask at most, so that it comes after every kNulsPerPoll exactly.
  const std::size_t last = std::min(file.filled, file.next + (kNulsPerPoll - nuls_since_poll_));
  std::size_t next = file.next;
  while (next < last && buffer[next] == '\0') ++next;
  nuls_since_poll_ += next - file.next;
  file.next = next;
  if (nuls_since_poll_ < kNulsPerPoll) return false;
  nuls_since_poll_ = 0;
  return key_pressed_ && key_pressed_();
}

std::string_view ListingReader::read_listing_line(Site site) {
  OpenFile& file = open_file(site);
  if (!byte_left(file, site)) raise_failure(msg::kInputPastEnd, site);
  ended_by_key_ = false;
  // The common line: whole in the buffer up to a carriage return, with the byte after
  // its line end in the buffer too, so that nothing read before the next line can
  // refill the buffer under it. It is served from the buffer, uncopied.
  const char* const buffer = file.buffer.data();
  const char* from = buffer + file.next;
  const char* stop = find_special(from, buffer + file.filled);
  if (stop < buffer + file.filled && *stop == '\r') {
    auto after = static_cast<std::size_t>(stop - buffer) + 1;
    if (after < file.filled && buffer[after] == '\n') ++after;
    if (after < file.filled) {
      file.next = after;
      return {from, static_cast<std::size_t>(stop - from)};
    }
  }
  return read_gathered(file, site);
}

std::string_view ListingReader::read_gathered(OpenFile& file, Site site) {
  nuls_since_poll_ = 0;
  line_.clear();
  const char* const buffer = file.buffer.data();
  while (byte_left(file, site)) {
    // Ordinary bytes are taken a run at a time, straight from the buffer.
    const char* from = buffer + file.next;
    const char* stop = find_special(from, buffer + file.filled);
    if (stop > from) {
      auto count = static_cast<std::size_t>(stop - from);
      take(from, count, site);
      file.next += count;
      continue;
    }
    if (*from == '\0') {
      if (drop_nuls(file)) {
        ended_by_key_ = true;
        break;
      }
      continue;
    }
    char c = *from;
    ++file.next;
    if (c == '\r') {
      if (byte_left(file, site) && buffer[file.next] == '\n') ++file.next;
      break;
    }
    // A line feed not after an ending carriage return: it, the line feeds after it
    // and one carriage return right after them stay in the line.
    take(from, 1, site);
    while (byte_left(file, site) && buffer[file.next] == '\n') {
      take(buffer + file.next, 1, site);
      ++file.next;
    }
    if (byte_left(file, site) && buffer[file.next] == '\r') {
      take(buffer + file.next, 1, site);
      ++file.next;
    }
  }
  return line_;
}

}  // namespace quoplem
