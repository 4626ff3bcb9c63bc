#include "platform/terminal/environment.h"

#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace quoplem::terminal_detail {
namespace {

bool same_name(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

const cp437::GlyphBytes& locale_glyphs() {
  static const cp437::GlyphBytes* const glyphs = [] {
    // Only the character type: numbers and messages stay as they are.
    std::setlocale(LC_CTYPE, "");
    const char* set = nl_langinfo(CODESET);
    // The C locale says ASCII, yet its terminals show UTF-8 as a rule.
    if (set == nullptr || *set == '\0' || same_name(set, "UTF-8") || same_name(set, "UTF8") ||
        same_name(set, "ANSI_X3.4-1968")) {
      return &cp437::utf8_glyphs();
    }
    static const cp437::GlyphBytes other = cp437::glyphs_in(set);
    return &other;
  }();
  return *glyphs;
}

bool colour_wanted() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

bool term_can_address() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace quoplem::terminal_detail
