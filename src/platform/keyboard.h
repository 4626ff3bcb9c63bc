// The keyboard of the terminal, as PC keystrokes.
#pragma once

#include <atomic>
#include <string>

namespace quoplem {

// Tells with one load, and no call, that nothing was typed: while holds() is true the
// keyboard's poll() would give "" and take nothing. It may be false with nothing
// typed; the caller then polls. One made without a word never holds.
class NothingTyped {
 public:
  NothingTyped() = default;
  // Holds while `word` reads `quiet`; `word` outlives every use.
  NothingTyped(const std::atomic<int>* word, int quiet) : word_(word), quiet_(quiet) {}
  bool holds() const {
    return word_ != nullptr && word_->load(std::memory_order_relaxed) == quiet_;
  }
  // For a keyboard that nobody can type at.
  static NothingTyped always() {
    static const std::atomic<int> kQuiet{0};
    return NothingTyped(&kQuiet, 0);
  }

 private:
  const std::atomic<int>* word_ = nullptr;
  int quiet_ = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Never waits. Takes at most one keystroke out: "" when none waits or the one taken
  // gives nothing; one byte for a character key (Ctrl-C is 3); two bytes, 0 and the
  // PC scan code, for an extended key.
  virtual std::string poll() = 0;

  // For a caller that polls between short steps (the scan, after every line): it may
  // leave poll() out while this holds. Valid as long as the keyboard lives.
  virtual NothingTyped nothing_typed() const { return {}; }

  // Throws away every keystroke typed so far.
  virtual void discard_typed() = 0;

  // Waits for one keystroke and takes it out; nothing is shown.
  virtual void wait_key() = 0;
};

}  // namespace quoplem
