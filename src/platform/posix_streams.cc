/*
 * Collects standard output in a HeldOutput, which a flush, an error message or the destructor
 * writes out, and reads standard input one byte at a time.
 */
#include "platform/posix_streams.h"

#include <unistd.h>

#include <cerrno>

#include "platform/syscalls.h"

namespace quoplem {

PosixStreams::PosixStreams() : out_(STDOUT_FILENO) {}

PosixStreams::~PosixStreams() { flush(); }

void PosixStreams::write_out(std::string_view bytes) { out_.add(bytes); }

// Refusals of a redirected output are passed over.
void PosixStreams::flush() { out_.write_out(); }

void PosixStreams::write_err(std::string_view bytes) {
  // Output written earlier comes out ahead of the error text, also where both go to one terminal.
  flush();
  xwrite_all(STDERR_FILENO, bytes.data(), bytes.size());
}

std::optional<unsigned char> PosixStreams::read_in_byte() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    // End of input and a failed read both give nullopt; only EINTR reads again.
    if (n == 0 || errno != EINTR) return std::nullopt;
    signals::catch_up();
  }
}

void PosixStreams::write_out_on_signal() {
  hook_.arm(
      signals::kOutside,
      [](int, const siginfo_t*, void* held) {
        auto& out = *static_cast<HeldOutput*>(held);
        if (out.hold_until_written()) return signals::Verdict::kDefer;
        // The shell's next words on a line of their own.
        out.write_line_for_signal("\r\n");
        return signals::Verdict::kGoOn;
      },
      &out_);
}

}  // namespace quoplem
