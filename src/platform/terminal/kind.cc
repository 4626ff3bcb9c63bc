#include "platform/terminal/kind.h"

#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace quoplem {
namespace {

bool same_name(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The glyphs in the code set of the locale that the environment names: UTF-8, also
// for the C and POSIX locales; another set through cp437::glyphs_in.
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

// A pipe's or socket's reader may write on the terminal meanwhile; a file or a device
// has no one behind it.
bool is_shared(int fd) {
  struct stat s{};
  return fstat(fd, &s) == 0 && (S_ISFIFO(s.st_mode) || S_ISSOCK(s.st_mode));
}

}  // namespace

bool is_controlling_terminal(int fd) {
  if (!isatty(fd)) return false;
  pid_t session = tcgetsid(fd);
  return session >= 0 && session == getsid(0);
}

TerminalKind terminal_kind_of_this_process() {
  const char* term = std::getenv("TERM");
  const char* no_colour = std::getenv("NO_COLOR");
  return TerminalKind{
      .input_is_console = is_controlling_terminal(STDIN_FILENO),
      .output_is_console = is_controlling_terminal(STDOUT_FILENO),
      .output_shared = is_shared(STDOUT_FILENO),
      // A terminal that cannot place the cursor only takes lines.
      .addressable = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0,
      .colour = no_colour == nullptr || *no_colour == '\0',
      .glyphs = &locale_glyphs(),
  };
}

}  // namespace quoplem
