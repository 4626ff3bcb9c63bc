#include "platform/posix_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/signals.h"
#include "support/files.h"

namespace quoplem {
namespace {

using test_support::TempFolder;

// Standard output is held to a line's end; a signal that ends the process meanwhile
// writes out what is held first, once that is asked for, and ends a line left open,
// held or written already, so that whatever comes next starts a line of its own.
TEST(PosixStreams, ASignalWritesOutWhatIsHeldAndEndsTheLineBeforeTheEnd) {
  struct Case {
    bool on_signal;
    const char* last;  // written after a whole line, before the signal
    bool flushed;      // the last part written out already
    const char* expected;
  };
  for (const Case& c : {Case{true, "half a li", false, "a whole line\r\nhalf a li\r\n"},
                        Case{true, "half a li", true, "a whole line\r\nhalf a li\r\n"},
                        Case{true, "", false, "a whole line\r\n"},
                        Case{false, "half a li", false, "a whole line\r\n"}}) {
    TempFolder t;
    const std::string out = t.path + "/out";
    EXPECT_EXIT(
        {
          signals::install(signals::Handlers::kAll);
          const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (file < 0 || ::dup2(file, STDOUT_FILENO) != STDOUT_FILENO) std::_Exit(3);
          PosixStreams streams;
          if (c.on_signal) streams.write_out_on_signal();
          streams.write_out("a whole line\r\n");
          streams.flush();
          streams.write_out(c.last);
          if (c.flushed) streams.flush();
          raise(SIGTERM);
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(t.read("out"), c.expected) << c.last << " " << c.flushed << " " << c.on_signal;
  }
}

}  // namespace
}  // namespace quoplem
