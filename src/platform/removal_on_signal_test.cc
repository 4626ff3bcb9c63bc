#include "platform/removal_on_signal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/signals.h"
#include "support/files.h"

namespace quoplem {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

constexpr int kEarlierHookExit = 42;

// A hook armed before the removal: it runs after it, and ends the process its own way.
signals::Verdict exit_as_the_earlier(int, const siginfo_t*, void*) { std::_Exit(kEarlierHookExit); }

enum class Before { kNothing, kHook, kIgnored };

struct Case {
  const char* name;
  int signal;
  Before before;
  // Done to dir.lis after it was opened and armed.
  std::function<void(const std::string& folder)> meanwhile;
  bool removed;
};

// Each case runs in a child of its own, which opens dir.lis, arms, and sends itself
// the signal; what is left in the folder afterwards tells what the hook did.
TEST(RemovalOnSignal, RemovesOnlyThePlainFileOpenedThenTheEndGoesOn) {
  auto nothing = [](const std::string&) {};
  const Case cases[] = {
      {"term", SIGTERM, Before::kNothing, nothing, true},
      {"hup", SIGHUP, Before::kNothing, nothing, true},
      {"usr1", SIGUSR1, Before::kNothing, nothing, true},
      {"term, a hook armed before", SIGTERM, Before::kHook, nothing, true},
      {"int, a hook armed before", SIGINT, Before::kHook, nothing, true},
      {"term ignored at the start", SIGTERM, Before::kIgnored, nothing, false},
      {"another file in its place", SIGTERM, Before::kNothing,
       [](const std::string& f) {
         fs::rename(f + "/dir.lis", f + "/moved");
         std::ofstream(f + "/dir.lis") << "another";
       },
       false},
      {"a link in its place", SIGTERM, Before::kNothing,
       [](const std::string& f) {
         fs::rename(f + "/dir.lis", f + "/moved");
         fs::create_symlink("moved", f + "/dir.lis");
       },
       false},
      {"made read-only", SIGTERM, Before::kNothing,
       [](const std::string& f) { chmod((f + "/dir.lis").c_str(), 0444); }, false},
      // The folder moved away and another put in its place: the listing goes from the
      // folder armed on, wherever it is now, and the other's file stays.
      {"the folder moved", SIGTERM, Before::kNothing,
       [](const std::string& f) {
         fs::rename(f, f + ".moved");
         fs::create_directory(f);
         std::ofstream(f + "/dir.lis") << "another's";
       },
       false},
  };
  for (const Case& c : cases) {
    TempDir work;
    const std::string folder = work / "drive";
    fs::create_directory(folder);
    const std::string listing = folder + "/dir.lis";
    std::ofstream(listing) << "the listing";
    auto body = [&] {
      if (c.before == Before::kIgnored) signal(c.signal, SIG_IGN);
      signals::install(signals::Handlers::kAll);
      signals::Hook earlier;
      if (c.before == Before::kHook) earlier.arm(signals::kOutside, &exit_as_the_earlier, nullptr);
      int fd = open(listing.c_str(), O_RDONLY | O_CLOEXEC);
      int folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      RemovalOnSignal removal;
      if (!removal.arm(folder_fd, "dir.lis", fd)) std::_Exit(3);
      close(folder_fd);  // the removal keeps its own
      c.meanwhile(folder);
      raise(c.signal);
      std::_Exit(0);  // only when the signal did not end it
    };
    if (c.before == Before::kHook) {
      EXPECT_EXIT(body(), testing::ExitedWithCode(kEarlierHookExit), "") << c.name;
    } else if (c.before == Before::kIgnored) {
      EXPECT_EXIT(body(), testing::ExitedWithCode(0), "") << c.name;
    } else {
      EXPECT_EXIT(body(), testing::KilledBySignal(c.signal), "") << c.name;
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(listing)), !c.removed) << c.name;
    if (fs::exists(folder + ".moved")) {
      EXPECT_FALSE(fs::exists(folder + ".moved/dir.lis")) << c.name;
    }
  }
}

// Disarmed, it removes nothing: the run's own end keeps or deletes the listing.
TEST(RemovalOnSignal, DisarmedItLeavesTheFile) {
  TempDir folder;
  const std::string listing = folder.path() + "/dir.lis";
  std::ofstream(listing) << "the listing";
  EXPECT_EXIT(
      {
        signals::install(signals::Handlers::kAll);
        int fd = open(listing.c_str(), O_RDONLY | O_CLOEXEC);
        RemovalOnSignal removal;
        if (!removal.arm(open(folder.path().c_str(), O_PATH | O_DIRECTORY), "dir.lis", fd))
          std::_Exit(3);
        removal.disarm();
        raise(SIGTERM);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(fs::exists(listing));
}

}  // namespace
}  // namespace quoplem
