/*
 * Joins, splits and searches CR LF text; splitting what cr_lf_lines joined gives the same lines
 * back, provided no line holds a CR LF itself.
 */
#include "support/lines.h"

namespace quoplem::test_support {

std::string cr_lf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<std::string> split_cr_lf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // After a closing CR LF start equals the size, so no empty element follows the last line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Stepping over the whole match keeps matches apart: "aa" stands once in "aaa".
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
    ++count;
  }
  return count;
}

}  // namespace quoplem::test_support
