/*
 * Writes the gathered text in one go and remembers the first failure.
 */
#include "interpreter/output_buffer.h"

#include <cerrno>

#include "listing/layout.h"
#include "platform/syscalls.h"

namespace quoplem::interpreter {

OutputBuffer::OutputBuffer(int fd) : fd_(fd) { text_.reserve(kWriteSize + listing::kMaxLine + 64); }

bool OutputBuffer::flush() {
  if (error_ == 0 && !text_.empty() && !xwrite_all(fd_, text_.data(), text_.size())) {
    error_ = errno;
  }
  // Cleared after a failure too, so dropped output does not pile up.
  text_.clear();
  return error_ == 0;
}

}  // namespace quoplem::interpreter
