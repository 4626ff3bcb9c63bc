// The keyboard of the console, as PC keystrokes.
#pragma once

#include <string>

namespace quoplem {

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Never waits. Takes at most one keystroke out: "" when none waits or the one taken
  // gives nothing; one byte for a character key (Ctrl-C is 3); two bytes, 0 and the
  // PC scan code, for an extended key.
  virtual std::string poll() = 0;

  // Throws away every keystroke typed so far.
  virtual void discard_typed() = 0;

  // Waits for one keystroke and takes it out; nothing is shown.
  virtual void wait_key() = 0;
};

}  // namespace quoplem
