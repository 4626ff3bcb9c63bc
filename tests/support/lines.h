// Text in lines each ended by CR LF, as the interpreter writes the listing, and what
// such text holds.
#pragma once

#include <string>
#include <vector>

namespace quoplem::test_support {

// The lines joined, CR LF after each.
std::string cr_lf_lines(const std::vector<std::string>& lines);

// The text split at each CR LF; a final part without one is kept as the last element.
std::vector<std::string> split_cr_lf(const std::string& text);

// How often `part` (not empty) stands in `text`, no two overlapping.
std::size_t count_of(const std::string& text, const std::string& part);

}  // namespace quoplem::test_support
