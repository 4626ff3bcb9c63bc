/*
 * Checks identity against real files in a temporary folder: a hard link and a rename keep it,
 * equal contents do not create it, and looking by descriptor or by path gives the same answer.
 */
#include "platform/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "support/files.h"

namespace quoplem {
namespace {

using test_support::TempFolder;

// Owns one read-only descriptor and closes it at the end of its scope; a copy would close the same
// number twice.
class Opened {
 public:
  explicit Opened(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Opened() {
    if (fd_ >= 0) ::close(fd_);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A file is itself under every name and after a rename; another file with the same
// bytes is not, and a descriptor that is not open is nothing.
TEST(FileIdentity, OneFileUnderEveryNameAndNoOther) {
  TempFolder t;
  const std::string a = t.file("a", "same");
  const std::string b = t.file("b", "same");
  ASSERT_EQ(::link(a.c_str(), (t.path + "/link").c_str()), 0);
  Opened first(a);
  Opened through_link(t.path + "/link");
  Opened other(b);
  ASSERT_GE(first.fd(), 0);
  ASSERT_GE(through_link.fd(), 0);
  ASSERT_GE(other.fd(), 0);
  EXPECT_TRUE(same_file(first.fd(), through_link.fd()));
  EXPECT_FALSE(same_file(first.fd(), other.fd()));
  // The descriptor in `first` stays open across the rename, so its inode cannot be freed and given
  // to another file.
  ASSERT_EQ(std::rename(a.c_str(), (t.path + "/moved").c_str()), 0);
  Opened moved(t.path + "/moved");
  EXPECT_TRUE(same_file(first.fd(), moved.fd()));

  struct stat st;
  ASSERT_EQ(::stat(b.c_str(), &st), 0);
  const std::optional<FileIdentity> of_fd = identity_of(other.fd());
  ASSERT_TRUE(of_fd.has_value());
  const FileIdentity id = of_fd.value_or(FileIdentity{});
  EXPECT_EQ(id, identity_of(st));
  EXPECT_EQ(id.inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(id.device, static_cast<std::uint64_t>(st.st_dev));

  EXPECT_FALSE(identity_of(-1).has_value());
  EXPECT_FALSE(same_file(first.fd(), -1));
  // Two failed looks give two empty optionals, which compare equal; same_file() must therefore ask
  // each for a value first.
  EXPECT_FALSE(same_file(-1, -1));
}

}  // namespace
}  // namespace quoplem
