/*
 * Asks the terminal for its size and settles width and height separately, so one may come from the
 * terminal and the other from the environment.
 */
#include "platform/terminal/size.h"

#include <sys/ioctl.h>

#include <cstdlib>

namespace quoplem::terminal_detail {
namespace {

int size_from_environment(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  long n = 0;
  for (const char* p = v; *p != '\0'; ++p) {
    // Tested before the multiplication, so n stays below 100000; 12345 passes here and is refused
    // at the end.
    if (*p < '0' || *p > '9' || n > 9999) return fallback;
    n = n * 10 + (*p - '0');
  }
  return n >= 1 && n <= 9999 ? static_cast<int>(n) : fallback;
}

}  // namespace

void read_size(int fd, int* width, int* height) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) ws = winsize{};
  *width = ws.ws_col > 0 ? ws.ws_col : size_from_environment("COLUMNS", 80);
  *height = ws.ws_row > 0 ? ws.ws_row : size_from_environment("LINES", 25);
}

}  // namespace quoplem::terminal_detail
