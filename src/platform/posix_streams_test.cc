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
// writes out what is held first, once that is asked for.
TEST(PosixStreams, ASignalWritesOutWhatIsHeldBeforeTheEnd) {
  for (bool on_signal : {true, false}) {
    TempFolder t;
    const std::string out = t.path + "/out";
    EXPECT_EXIT(
        {
          signals::install(signals::Handlers::kAll);
          const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (file < 0 || ::dup2(file, STDOUT_FILENO) != STDOUT_FILENO) std::_Exit(3);
          PosixStreams streams;
          if (on_signal) streams.write_out_on_signal();
          streams.write_out("a whole line\r\n");
          streams.flush();
          streams.write_out("half a li");
          raise(SIGTERM);
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(t.read("out"), on_signal ? "a whole line\r\nhalf a li" : "a whole line\r\n");
  }
}

}  // namespace
}  // namespace quoplem
