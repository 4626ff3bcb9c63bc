// Standard input and output of the process, as the program's Streams.
#pragma once

#include "platform/held_output.h"
#include "platform/signals.h"
#include "platform/system_interfaces.h"

namespace quoplem {

// Standard output held until a line's end (platform/held_output.h); written out at
// flush() and at destruction.
class PosixStreams : public Streams {
 public:
  PosixStreams();
  ~PosixStreams() override;
  PosixStreams(const PosixStreams&) = delete;
  PosixStreams& operator=(const PosixStreams&) = delete;

  void write_out(std::string_view bytes) override;
  void flush() override;
  void write_err(std::string_view bytes) override;
  // A read interrupted by a signal lets the main thread catch up (signals::catch_up())
  // and reads on.
  std::optional<unsigned char> read_in_byte() override;
  int output_refused() const override { return out_.refused(); }

  // From now on a signal from outside that ends the process first writes out what is
  // held, and a line end where the last line was left open; one that comes while a
  // line is being written waits until it is out. Not for a pipe or socket, whose
  // reader may not be reading: the end would wait for it.
  void write_out_on_signal();

 private:
  HeldOutput out_;
  signals::Hook hook_;
};

}  // namespace quoplem
