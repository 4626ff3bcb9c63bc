/*
 * Asks the terminal for its cursor position and separates the reply from keys typed meanwhile.
 * Bytes collect in one buffer until the device answer is complete, the deadline passes or a read
 * brings no byte. Both answers are then cut out of the buffer, and what remains goes to the caller
 * as keystrokes.
 */
#include "platform/terminal/position_query.h"

#include <string_view>

#include "platform/syscalls.h"

namespace quoplem::terminal_detail {
namespace {

// "ESC [ ? digits/; c": the DA1 answer that ends the position query.
bool find_device_answer(std::string_view s, std::size_t* begin, std::size_t* end) {
  for (std::size_t i = s.find("\033[?"); i != s.npos; i = s.find("\033[?", i + 1)) {
    std::size_t k = i + 3;
    while (k < s.size() && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';')) ++k;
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
      // At most six digits are taken, so the int cannot overflow; a seventh stands where the
      // separator is due and rejects the candidate.
      while (k < s.size() && s[k] >= '0' && s[k] <= '9' && k - first < 6) {
        numbers[n] = numbers[n] * 10 + (s[k] - '0');
        ++k;
      }
      ok = k > first && k < s.size() && s[k] == (n == 0 ? ';' : 'R');
      ++k;
    }
    // A later match overwrites an earlier one: with 1;2R and then 7;9R the result is row 7, column
    // 9.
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

std::optional<Position> query_position(int out, int in, std::string* typed,
                                       std::chrono::milliseconds wait) {
  static constexpr std::string_view kQuery =
      "\033[6n"  // DSR: report the cursor position
      "\033[c";  // DA1: every terminal answers, so its answer ends the wait
  if (!xwrite_all(out, kQuery.data(), kQuery.size())) return std::nullopt;
  std::string got;
  std::size_t answer_begin = 0, answer_end = 0;
  bool answered = false;
  // One deadline covers the whole loop, so steady typing cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!answered) {
    int left = milliseconds_until(deadline);
    char byte = 0;
    if (left <= 0 || xread_byte(in, &byte, left) != ByteRead::kByte) break;
    got.push_back(byte);
    // Only a c can complete the device answer; a typed c matches nothing and reading goes on.
    if (byte == 'c') answered = find_device_answer(got, &answer_begin, &answer_end);
  }
  if (answered) got.erase(answer_begin, answer_end - answer_begin);
  std::optional<Position> at;
  std::size_t begin = 0, end = 0;
  Position found;
  // Searched after a timeout too, so a position without a device answer still counts.
  if (find_last_position_answer(got, &begin, &end, &found)) {
    got.erase(begin, end - begin);
    at = found;
  }
  typed->append(got);
  return at;
}

}  // namespace quoplem::terminal_detail
