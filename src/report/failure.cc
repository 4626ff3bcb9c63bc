/*
 * Throws failures that carry a message, a kind and a site, and packs a site's file and line into
 * one 16-bit number.
 */
#include "report/failure.h"

#include <array>
#include <string_view>

namespace quoplem {
namespace {

// Source files whose calls can fail, each with its own range of location numbers.
constexpr std::array<std::string_view, 9> kFiles = {
    "console.cc",         "text.h",   "text.cc",           "run.cc",          "target_date.cc",
    "listing_capture.cc", "files.cc", "listing_reader.cc", "listing_scan.cc",
};

std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::uint16_t Site::offset() const {
  std::string_view name = base_name(file);
  // Stays for a file that is not in the table; the listed ones take 1 to 9.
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
  throw Failure{message, kind, site};
}

}  // namespace quoplem
