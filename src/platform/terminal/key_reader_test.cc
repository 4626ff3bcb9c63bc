// The key reader and the position query on a pty of their own: what the "terminal"
// sends is written to the pty's master, and what stays unread is counted there.
#include "platform/terminal/key_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/terminal/position_query.h"
#include "support/wait.h"

namespace quoplem::terminal_detail {
namespace {

using namespace std::chrono_literals;
using test_support::kDeadline;
using test_support::wait_until;

// Looked at often: the reader waits only about 50 ms for the rest of a sequence.
constexpr auto kPoll = 1ms;

// A pty in the program's own settings: `input` reads it without blocking, as the
// terminal's key descriptor does; `output` is where the program writes.
class PtyTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    output_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(output_, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(output_, &t), 0);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(output_, TCSANOW, &t), 0);
    input_ = open(ptsname(master_), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(input_, 0);
    keys_.attach(input_);
  }
  void TearDown() override {
    keys_.stop();
    for (int fd : {input_, output_, master_}) {
      if (fd >= 0) close(fd);
    }
  }

  // As typed: the bytes reach the pty's input queue before this returns.
  void type(const std::string& bytes) {
    const std::size_t before = waiting();
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    wait_until([&] { return waiting() >= before + bytes.size(); }, kDeadline, kPoll);
  }
  // Bytes in the input queue, not read.
  std::size_t waiting() const {
    int n = 0;
    ioctl(input_, FIONREAD, &n);
    return static_cast<std::size_t>(n);
  }
  // What the program wrote to the terminal, once `size` bytes of it have come.
  std::string written(std::size_t size) {
    std::string out;
    wait_until(
        [&] {
          int n = 0;
          if (ioctl(master_, FIONREAD, &n) == 0 && n > 0) {
            char buffer[256];
            ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
          }
          return out.size() >= size;
        },
        kDeadline, kPoll);
    return out;
  }

  int master_ = -1;
  int output_ = -1;
  int input_ = -1;
  KeyReader keys_;
};

TEST_F(PtyTest, EachPollReadsOneKeystrokeAndLeavesTheRestWaiting) {
  for (bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    type("a\033[Ab\033[1;5A\303\251");  // a, Up, b, Ctrl-Up (no PC code kept), e-acute
    // Waiting before the watch begins is seen at once, before its thread has run.
    if (watched) keys_.start();
    EXPECT_EQ(keys_.poll(), "a");
    EXPECT_EQ(waiting(), 3u + 1u + 6u + 2u);
    EXPECT_EQ(keys_.poll(), std::string("\0\x48", 2));
    EXPECT_EQ(waiting(), 1u + 6u + 2u);
    EXPECT_EQ(keys_.poll(), "b");
    EXPECT_EQ(keys_.poll(), "") << "taken, but no text";
    EXPECT_EQ(waiting(), 2u);
    EXPECT_FALSE(keys_.queue_empty());
    EXPECT_EQ(keys_.poll(), "\x82");
    EXPECT_TRUE(keys_.queue_empty());
    EXPECT_EQ(keys_.poll(), "");
    keys_.stop();
  }
}

// The scan leaves the poll out while nothing_typed() holds: it must hold only while a
// poll would find nothing, kept keys included, and stop holding once a key is typed.
TEST_F(PtyTest, NothingTypedHoldsOnlyWhileAPollWouldFindNothing) {
  const NothingTyped quiet = keys_.nothing_typed();
  EXPECT_FALSE(quiet.holds()) << "not watched";
  keys_.start();
  EXPECT_TRUE(quiet.holds());
  type("ab");
  EXPECT_TRUE(wait_until([&] { return !quiet.holds(); }, kDeadline, kPoll)) << "the key is seen";
  EXPECT_EQ(keys_.poll(), "a");
  EXPECT_FALSE(quiet.holds()) << "b still waits";
  EXPECT_EQ(keys_.poll(), "b");
  EXPECT_TRUE(quiet.holds());
  keys_.stop();
  EXPECT_FALSE(quiet.holds());
  // Keys a position query read before the watch begins are waiting keys too.
  keys_.keep("k");
  keys_.start();
  EXPECT_FALSE(quiet.holds());
  EXPECT_EQ(keys_.poll(), "k");
  EXPECT_TRUE(quiet.holds());
}

TEST_F(PtyTest, ASequenceIsWaitedForBrieflyAndALoneEscIsTheEscKey) {
  type("\033");
  // The rest of the sequence comes once the poll has read its Esc.
  std::thread late([&] {
    wait_until([&] { return waiting() == 0; }, kDeadline, kPoll);
    ASSERT_EQ(write(master_, "[B", 2), 2);
  });
  EXPECT_EQ(keys_.poll(), std::string("\0\x50", 2)) << "Esc, then [B a moment later: Down";
  late.join();
  type("\033");
  EXPECT_EQ(keys_.poll(), "\033");
  EXPECT_TRUE(keys_.queue_empty());
}

TEST_F(PtyTest, KeptBytesComeFirstAndDiscardThrowsAwayEverything) {
  keys_.keep("q\033");
  type("[Dr");
  EXPECT_EQ(keys_.poll(), "q");
  EXPECT_EQ(keys_.poll(), std::string("\0\x4B", 2)) << "its Esc kept, the rest still waiting";
  EXPECT_EQ(waiting(), 1u);
  keys_.keep("s");
  type("tuv");
  keys_.discard();
  EXPECT_TRUE(keys_.queue_empty());
  EXPECT_EQ(keys_.poll(), "");
}

TEST_F(PtyTest, AWaitEndsWithAnyKeystrokeAndTakesOnlyIt) {
  keys_.start();
  std::thread typist([&] {
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(write(master_, "\033[1;5Az", 7), 7);  // Ctrl-Up gives no text, yet ends it
  });
  keys_.wait_key();
  typist.join();
  wait_until([&] { return waiting() > 0; }, kDeadline, kPoll);
  EXPECT_EQ(waiting(), 1u) << "the z stays";
  // The watch may see it a moment after it came.
  std::string next;
  wait_until([&] { return !(next = keys_.poll()).empty(); }, kDeadline, kPoll);
  EXPECT_EQ(next, "z");
}

// Keys typed while the answer is on its way are kept in order; a key shaped like the
// answer (Shift-F3) is one of them; what comes after the sentinel's answer stays.
TEST_F(PtyTest, APositionQueryKeepsTheKeysBeforeItsAnswerAndReadsNothingAfter) {
  type("ab\033[1;2R\033[7;9R\033[?1;2cxy");
  std::string typed = "k";
  std::optional<Position> at = query_position(output_, input_, &typed);
  EXPECT_EQ(written(7), "\033[6n\033[c");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at.value_or(Position{}), (Position{7, 9}));
  EXPECT_EQ(typed, "kab\033[1;2R");
  EXPECT_EQ(waiting(), 2u);
}

TEST_F(PtyTest, APositionQueryWithoutAnAnswerKeepsWhatCame) {
  type("zz");
  std::string typed;
  EXPECT_FALSE(query_position(output_, input_, &typed, 200ms).has_value());
  EXPECT_EQ(typed, "zz");
}

}  // namespace
}  // namespace quoplem::terminal_detail
