/*
 * Stores, cuts and joins byte strings under one length limit. The limit is checked before bytes
 * are stored, so a refusal changes nothing. Cutting needs no such check, since a part is never
 * longer than its source.
 */
#include "report/text.h"

#include <algorithm>
#include <cstring>

namespace quoplem {

Text::Text(std::string_view bytes, Site site) { assign(bytes, site); }

void Text::assign(std::string_view bytes, Site site) {
  if (bytes.size() > kMaxLength) raise_failure(msg::kIllegalFunctionCall, site);
  bytes_.assign(bytes);
}

Text Text::substring(long start, long count, Site site) const {
  Text part;
  part.bytes_.assign(substring_of(bytes_, start, count, site));
  return part;
}

Text Text::concat(std::string_view tail, Site site) const {
  // Subtracting cannot wrap, because bytes_ never exceeds kMaxLength, while adding a huge tail
  // size could.
  if (tail.size() > kMaxLength - bytes_.size()) raise_failure(msg::kIllegalFunctionCall, site);
  Text joined;
  joined.bytes_.reserve(bytes_.size() + tail.size());
  joined.bytes_.append(bytes_).append(tail);
  return joined;
}

int Text::compare(const Text& other) const {
  std::size_t n = std::min(bytes_.size(), other.bytes_.size());
  // memcmp compares as unsigned char, which is the order asked for.
  int c = n == 0 ? 0 : std::memcmp(bytes_.data(), other.bytes_.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  // With the shared bytes equal, the shorter text sorts first.
  if (bytes_.size() == other.bytes_.size()) return 0;
  return bytes_.size() < other.bytes_.size() ? -1 : 1;
}

}  // namespace quoplem
