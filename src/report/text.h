// The program's text: a byte string with an explicit length, at most 32,767 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace quoplem {

// The substring rule over borrowed bytes: characters from `start` (counted from 1), at
// most `count` of them. A negative count or a start below 1 is refused with "Illegal
// function call"; a start past the end gives the empty text. The part stays valid as
// long as `bytes` does.
inline std::string_view substring_of(std::string_view bytes, long start, long count, Site site) {
  if (count < 0 || start < 1) raise_failure(msg::kIllegalFunctionCall, site);
  auto from = static_cast<std::size_t>(start - 1);
  if (from >= bytes.size()) return {};
  return bytes.substr(from, static_cast<std::size_t>(count));
}

class Text {
 public:
  static constexpr std::size_t kMaxLength = 32767;

  Text() = default;
  // Literals and outside bytes alike; a source longer than the limit is refused.
  explicit Text(std::string_view bytes, Site site);

  std::size_t length() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const { return bytes_; }
  operator std::string_view() const { return bytes_; }  // NOLINT: texts print as bytes

  // This text becomes its own copy of `bytes`, keeping the room it already has.
  void assign(std::string_view bytes, Site site);

  // The substring rule above, as a text of its own.
  Text substring(long start, long count, Site site) const;

  // This text followed by `tail`; past the limit, "Illegal function call".
  Text concat(std::string_view tail, Site site) const;

  // Byte for byte; equal only with equal length.
  friend bool operator==(const Text& a, const Text& b) { return a.bytes_ == b.bytes_; }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

 private:
  std::string bytes_;
};

}  // namespace quoplem
