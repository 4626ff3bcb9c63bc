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

#include "support/files.h"

namespace quoplem {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

constexpr int kChainedExit = 42;
void exit_chained(int) { std::_Exit(kChainedExit); }

enum class Before { kDefault, kHandler, kIgnored };

struct Case {
  const char* name;
  int signal;
  Before before;
  // Done to dir.lis after it was opened and armed.
  std::function<void(const std::string& folder)> meanwhile;
  bool removed;
};

// Each case runs in a child of its own, which opens dir.lis, arms, and sends itself
// the signal; what is left in the folder afterwards tells what the handler did.
TEST(RemovalOnSignal, RemovesOnlyThePlainFileOpenedThenChains) {
  auto nothing = [](const std::string&) {};
  const Case cases[] = {
      {"term, nothing before", SIGTERM, Before::kDefault, nothing, true},
      {"hup, nothing before", SIGHUP, Before::kDefault, nothing, true},
      {"usr1, nothing before", SIGUSR1, Before::kDefault, nothing, true},
      {"term, a handler before", SIGTERM, Before::kHandler, nothing, true},
      {"int, a handler before", SIGINT, Before::kHandler, nothing, true},
      {"term ignored before", SIGTERM, Before::kIgnored, nothing, false},
      {"another file in its place", SIGTERM, Before::kDefault,
       [](const std::string& f) {
         fs::rename(f + "/dir.lis", f + "/moved");
         std::ofstream(f + "/dir.lis") << "another";
       },
       false},
      {"a link in its place", SIGTERM, Before::kDefault,
       [](const std::string& f) {
         fs::rename(f + "/dir.lis", f + "/moved");
         fs::create_symlink("moved", f + "/dir.lis");
       },
       false},
      {"made read-only", SIGTERM, Before::kDefault,
       [](const std::string& f) { chmod((f + "/dir.lis").c_str(), 0444); }, false},
      // The folder moved away and another put in its place: the listing goes from the
      // folder armed on, wherever it is now, and the other's file stays.
      {"the folder moved", SIGTERM, Before::kDefault,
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
      if (c.before == Before::kHandler) signal(c.signal, exit_chained);
      if (c.before == Before::kIgnored) signal(c.signal, SIG_IGN);
      int fd = open(listing.c_str(), O_RDONLY | O_CLOEXEC);
      int folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      RemovalOnSignal removal;
      if (!removal.arm(folder_fd, "dir.lis", fd)) std::_Exit(3);
      close(folder_fd);  // the removal keeps its own
      c.meanwhile(folder);
      raise(c.signal);
      std::_Exit(0);  // only when the signal did not end it
    };
    if (c.before == Before::kHandler) {
      EXPECT_EXIT(body(), testing::ExitedWithCode(kChainedExit), "") << c.name;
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

// Disarmed, the earlier handler is in force again and the file stays.
TEST(RemovalOnSignal, DisarmPutsTheEarlierHandlerBack) {
  TempDir folder;
  const std::string listing = folder.path() + "/dir.lis";
  std::ofstream(listing) << "the listing";
  EXPECT_EXIT(
      {
        signal(SIGTERM, exit_chained);
        int fd = open(listing.c_str(), O_RDONLY | O_CLOEXEC);
        RemovalOnSignal removal;
        if (!removal.arm(open(folder.path().c_str(), O_PATH | O_DIRECTORY), "dir.lis", fd))
          std::_Exit(3);
        removal.disarm();
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        if (now.sa_handler != exit_chained) std::_Exit(4);
        raise(SIGTERM);
        std::_Exit(0);
      },
      testing::ExitedWithCode(kChainedExit), "");
  EXPECT_TRUE(fs::exists(listing));
}

}  // namespace
}  // namespace quoplem
