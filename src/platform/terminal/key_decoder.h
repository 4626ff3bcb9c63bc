// Terminal key bytes to PC keystrokes: the pure decoding under the keyboard poll.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quoplem {

// One keystroke taken from the front of the bytes a terminal sent.
struct Keystroke {
  std::size_t length = 0;  // bytes it took, at least 1
  // What the poll gives: one byte for a character key, 0 and the PC scan code for an
  // extended key, and "" for a key the poll drops (an extended key outside the kept
  // scan codes, character code 253, a sequence that names no key).
  std::string text;
};

// Decodes the keystroke at the front of `bytes`. Nothing when `bytes` is empty, or when
// it begins a sequence (Esc, CSI, SS3, UTF-8) that is not finished yet and `complete` is
// false; with `complete` true, what came is taken as it is (a lone Esc is the Esc key,
// Esc and one byte is Alt with that key).
std::optional<Keystroke> decode_keystroke(std::string_view bytes, bool complete);

// decode_keystroke on the front of `queue`, taking the keystroke's bytes out of it.
std::optional<std::string> take_keystroke(std::string* queue, bool complete);

}  // namespace quoplem
