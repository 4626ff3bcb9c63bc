#include "report/text.h"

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

}  // namespace quoplem
