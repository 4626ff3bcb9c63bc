#include "base/failure.h"

#include <array>
#include <string_view>

namespace quoplem {
namespace {

// The files that call operations which can fail (the operations take their caller's
// place), each with its own range of location numbers.
constexpr std::array<std::string_view, 4> kFiles = {
    "run.cc",
    "target_date.cc",
    "listing_capture.cc",
    "listing_scan.cc",
};

std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::uint16_t Site::offset() const {
  std::string_view name = base_name(file);
  std::uint16_t range = 0xF;
  for (std::size_t i = 0; i < kFiles.size(); ++i) {
    if (kFiles[i] == name) {
      range = static_cast<std::uint16_t>(i + 1);
      break;
    }
  }
  return static_cast<std::uint16_t>((unsigned{range} << 12) | (line & 0xFFFu));
}

void raise_failure(std::string_view message, Site site, FailureKind kind) {
  throw Failure{.message = message, .kind = kind, .site = site};
}

}  // namespace quoplem
