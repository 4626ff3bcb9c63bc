// The listing's output on its descriptor, gathered into large writes.
#pragma once

#include <cstddef>
#include <string>

namespace quoplem::interpreter {

// Output to a descriptor in writes of about 256 KiB. After the first failed write every
// further byte is dropped and error() tells why.
class OutputBuffer {
 public:
  static constexpr std::size_t kWriteSize = std::size_t{256} * 1024;

  explicit OutputBuffer(int fd);
  // Append to this, then call drain().
  std::string& text() { return text_; }
  // Writes when a full block has gathered.
  void drain() {
    if (text_.size() >= kWriteSize) flush();
  }
  // Writes whatever is held. False once any write has failed.
  bool flush();
  // 0, or the errno of the first failed write.
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  std::string text_;
};

}  // namespace quoplem::interpreter
