#include "platform/held_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quoplem {
namespace {

// What the pipe holds so far.
std::string drain(int fd) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

// Every byte goes out once, in the order added: at write_out(), or by the hook of a
// signal that ends the process, which leaves nothing for a later write_out().
TEST(HeldOutput, EachByteGoesOutOnceWhoeverWritesIt) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  // Room for more than a whole buffer, so that no write waits for the reader.
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4 * static_cast<int>(HeldOutput::kCapacity)),
            4 * static_cast<int>(HeldOutput::kCapacity));
  HeldOutput out(fds[1]);
  out.add("NOTES    TXT");
  out.add("      1234\r\n");
  EXPECT_EQ(drain(fds[0]), "") << "held until written out";
  EXPECT_TRUE(out.write_out());
  EXPECT_EQ(drain(fds[0]), "NOTES    TXT      1234\r\n");
  EXPECT_TRUE(out.empty());

  out.add("half a line");
  out.write_for_signal();
  out.write_for_signal();
  EXPECT_TRUE(out.write_out());
  EXPECT_EQ(drain(fds[0]), "half a line");

  // More than the buffer holds: what is held first, then the piece on its own.
  out.add("first");
  const std::string big(HeldOutput::kCapacity + 1, 'x');
  out.add(big);
  EXPECT_EQ(drain(fds[0]), "first" + big);
  out.add(std::string(HeldOutput::kCapacity - 3, 'y'));
  out.add("zzzz");  // does not fit behind them: they go out first
  EXPECT_EQ(drain(fds[0]), std::string(HeldOutput::kCapacity - 3, 'y'));
  out.drop();
  EXPECT_TRUE(out.write_out());
  EXPECT_EQ(drain(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
}

// The first refusal is kept, however the bytes went: written out, or too many to be
// held; what went out whole leaves no refusal.
TEST(HeldOutput, TheFirstRefusalIsKept) {
  const std::string more_than_held(HeldOutput::kCapacity + 1, 'x');
  struct Case {
    const char* name;
    const char* device;
    int flags;
    bool big;  // bytes that do not fit in the buffer, written on their own
    int refused;
  };
  for (const Case& c : {Case{"Whole", "/dev/null", O_WRONLY, false, 0},
                        Case{"FullDisk", "/dev/full", O_WRONLY, false, ENOSPC},
                        Case{"FullDiskTooMany", "/dev/full", O_WRONLY, true, ENOSPC},
                        Case{"NotForWriting", "/dev/null", O_RDONLY, false, EBADF}}) {
    const int fd = open(c.device, c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.name;
    HeldOutput out(fd);
    out.add(c.big ? more_than_held : std::string("a line\r\n"));
    out.write_out();
    EXPECT_EQ(out.refused(), c.refused) << c.name;
    close(fd);
  }
}

}  // namespace
}  // namespace quoplem
