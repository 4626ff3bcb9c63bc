#include "report/poll_key.h"

#include <string>

#include "report/run.h"

QUOPLEM_FAILURE_SITES(5);

namespace quoplem {

std::optional<Text> poll_key(Run& run) {
  // What the screen shows while the poll looks (or waits) is what the console holds.
  run.console.flush();
  if (run.env.kind.input_is_console) {
    std::string key = run.env.keyboard.poll();
    return key.empty() ? Text()
                       : Text(key, kSites.here());  // nothing typed: the common case, per line
  }
  std::optional<unsigned char> byte = run.env.streams.read_in_byte();
  if (!byte) return std::nullopt;
  return Text(std::string(1, static_cast<char>(*byte)), kSites.here());
}

}  // namespace quoplem
