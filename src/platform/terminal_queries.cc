/*
 * Learns the terminal's size and its cursor position, the latter by writing a query and reading
 * the answer from the descriptor that also carries the keystrokes. query_position() collects input
 * until the device answer arrives or its one-second deadline passes, cuts the answers it
 * recognises out, and appends the rest to typed_, where the keystroke decoder finds it.
 * answer_to_position() then turns the result, or its absence, into a position within the screen's
 * limits.
 */
#include "platform/terminal_queries.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/terminal.h"
#include "platform/terminal_encoding.h"
#include "platform/write_all.h"

namespace quoplem::terminal_detail {
namespace {

int size_from_environment(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  long n = 0;
  for (const char* p = v; *p != '\0'; ++p) {
    // Testing n before it grows keeps it below 100000, so a long digit string cannot overflow:
    // "100000" is refused at its sixth digit, "12345" by the range check after the loop.
    if (*p < '0' || *p > '9' || n > 9999) return fallback;
    n = n * 10 + (*p - '0');
  }
  return n >= 1 && n <= 9999 ? static_cast<int>(n) : fallback;
}

}  // namespace

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Never negative, because poll() would take a negative timeout as an endless wait; less than a
  // millisecond left counts as 0.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void read_size(int fd, int* width, int* height) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) ws = winsize{};
  *width = ws.ws_col > 0 ? ws.ws_col : size_from_environment("COLUMNS", 80);
  *height = ws.ws_row > 0 ? ws.ws_row : size_from_environment("LINES", 25);
}

}  // namespace quoplem::terminal_detail

namespace quoplem {
namespace {

// "ESC [ ? digits/; c": the DA1 answer that ends the position query.
bool find_device_answer(std::string_view s, std::size_t* begin, std::size_t* end) {
  for (std::size_t i = s.find("\033[?"); i != s.npos; i = s.find("\033[?", i + 1)) {
    std::size_t k = i + 3;
    while (k < s.size() && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';')) ++k;
    // An answer cut off at the end of `s` does not match; the caller searches again once more
    // bytes have come.
    if (k < s.size() && s[k] == 'c') {
      *begin = i;
      *end = k + 1;
      return true;
    }
  }
  return false;
}

// The last "ESC [ row ; column R" in `s`.
bool find_last_position_answer(std::string_view s, std::size_t* begin, std::size_t* end,
                               Position* at) {
  bool found = false;
  for (std::size_t i = s.find("\033["); i != s.npos; i = s.find("\033[", i + 1)) {
    std::size_t k = i + 2;
    int numbers[2] = {0, 0};
    bool ok = true;
    for (int n = 0; n < 2 && ok; ++n) {
      std::size_t first = k;
      // At most six digits are taken, which fits an int; a seventh then fails the separator test
      // below.
      while (k < s.size() && s[k] >= '0' && s[k] <= '9' && k - first < 6) {
        numbers[n] = numbers[n] * 10 + (s[k] - '0');
        ++k;
      }
      ok = k > first && k < s.size() && s[k] == (n == 0 ? ';' : 'R');
      ++k;
    }
    if (ok) {
      *begin = i;
      *end = k;
      *at = Position{numbers[0], numbers[1]};
      found = true;
    }
  }
  return found;
}

}  // namespace

using namespace terminal_detail;

Position Terminal::answer_to_position(std::optional<Position> answer) const {
  if (!answer) return Position{height_, 1};
  Position p = *answer;
  p.row = p.row < 1 ? 1 : p.row > height_ ? height_ : p.row;
  // Column width + 1 is kept, as it stands for pending wrap: at width 80, 81 stays and 95 becomes
  // 81.
  p.column = p.column < 1 ? 1 : p.column > width_ + 1 ? width_ + 1 : p.column;
  return p;
}

std::optional<Position> Terminal::query_position() {
  static constexpr std::string_view kQuery =
      "\033[6n"  // DSR: report the cursor position
      "\033[c";  // DA1: every terminal answers, so its answer ends the wait
  if (!write_all(fd_, kQuery.data(), kQuery.size())) return std::nullopt;
  std::string got;
  std::size_t answer_begin = 0, answer_end = 0;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!answered) {
    int left = milliseconds_until(deadline);
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) break;
    char buffer[256];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    answered = find_device_answer(got, &answer_begin, &answer_end);
  }
  if (answered) got.erase(answer_begin, answer_end - answer_begin);
  // Keys typed before the query come first; a key that looks like an answer
  // (Shift-F3 is "ESC [ 1 ; 2 R") comes before the real one.
  std::optional<Position> at;
  std::size_t begin = 0, end = 0;
  Position found;
  // The position report was asked for first, so only bytes before the device answer are searched.
  // With "a", "ESC [ 5 ; 1 R", the device answer and "b" read, the result is row 5, column 1, and
  // typed_ gains "ab".
  if (find_last_position_answer(
          std::string_view(got).substr(0, answered ? answer_begin : got.size()), &begin, &end,
          &found)) {
    got.erase(begin, end - begin);
    at = found;
  }
  typed_ += got;
  return at;
}

}  // namespace quoplem
