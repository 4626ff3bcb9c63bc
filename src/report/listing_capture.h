// The drive's listing: the interpreter runs "cd\" and the listing command, the
// program opens what it wrote as file number 1, and deletes it at the end.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "base/failure.h"
#include "listing/layout.h"

namespace quoplem {

class Run;

inline constexpr int kListingFileNumber = 1;

// "dir /-p/s > " and the listing file's name: every folder of the drive, unpaged, into
// the listing file.
inline constexpr auto kListingCommandChars = [] {
  constexpr std::string_view kDir = "dir /-p/s > ";
  std::array<char, kDir.size() + listing::kFileName.size()> chars{};
  auto end = std::copy(kDir.begin(), kDir.end(), chars.begin());
  std::copy(listing::kFileName.begin(), listing::kFileName.end(), end);
  return chars;
}();
inline constexpr std::string_view kListingCommand{kListingCommandChars.data(),
                                                  kListingCommandChars.size()};

// "cd\" through the interpreter, then the program itself stands in the drive root, the
// folder opened at the start: no path of it is looked up again.
void change_to_root(Run& run);
// The announce line, the listing command, and the listing opened as file number 1.
void capture_listing(Run& run);
// File number 1 closed and the listing deleted.
void discard_listing(Run& run);

}  // namespace quoplem
