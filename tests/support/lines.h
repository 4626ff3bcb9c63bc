// Text in lines each ended by CR LF, as the interpreter writes the listing.
#pragma once

#include <string>
#include <vector>

namespace quoplem::test_support {

// The lines joined, CR LF after each.
std::string cr_lf_lines(const std::vector<std::string>& lines);

// The text split at each CR LF; a final part without one is kept as the last element.
std::vector<std::string> split_cr_lf(const std::string& text);

}  // namespace quoplem::test_support
