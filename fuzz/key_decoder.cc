// The key decoder on any bytes a terminal may send: a keystroke is at least one byte
// and no more than came, its text is a character, an extended key or nothing, a decision
// taken early stands when more bytes follow, and taking keystrokes one by one uses up
// every byte.
#include "platform/terminal/key_decoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "check.h"

namespace {

using namespace quoplem;

bool same(const std::optional<Keystroke>& a, const std::optional<Keystroke>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->length == b->length && a->text == b->text);
}

void check_keystroke(const Keystroke& k, std::string_view bytes) {
  FUZZ_CHECK(k.length >= 1 && k.length <= bytes.size());
  const std::string& t = k.text;
  // One byte for a character key (never 0: that begins an extended key), or 0 and a
  // scan code, or nothing.
  FUZZ_CHECK(t.empty() || (t.size() == 1 && t[0] != '\0') || (t.size() == 2 && t[0] == '\0'));
  FUZZ_CHECK(t != "\xfd");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto cut = input.ConsumeIntegral<std::uint8_t>();
  const std::string bytes = input.ConsumeRemainingBytesAsString();
  std::string_view all(bytes);

  FUZZ_CHECK(!decode_keystroke({}, true) && !decode_keystroke({}, false));
  const std::optional<Keystroke> complete = decode_keystroke(all, true);
  FUZZ_CHECK(complete.has_value() == !all.empty());
  if (complete) check_keystroke(*complete, all);
  const std::optional<Keystroke> waiting = decode_keystroke(all, false);
  if (waiting) {
    check_keystroke(*waiting, all);
    // What is decided without waiting is what the wait would have given.
    FUZZ_CHECK(same(waiting, complete));
  }
  // A keystroke decided from the first bytes is the same with more bytes after them.
  std::string_view front = all.substr(0, cut);
  if (std::optional<Keystroke> early = decode_keystroke(front, false)) {
    FUZZ_CHECK(same(early, waiting));
  }

  std::string queue = bytes;
  std::size_t taken = 0;
  while (!queue.empty()) {
    const std::size_t before = queue.size();
    std::optional<Keystroke> next = decode_keystroke(queue, true);
    std::optional<std::string> text = take_keystroke(&queue, true);
    FUZZ_CHECK(next && text && *text == next->text);
    FUZZ_CHECK(queue.size() + next->length == before);
    taken += next->length;
  }
  FUZZ_CHECK(taken == bytes.size());
  return 0;
}
