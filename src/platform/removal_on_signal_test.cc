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
  // Whether the name dir.lis must be gone from the folder afterwards.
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

struct NewFileCase {
  const char* name;
  bool there_before;  // a dir.lis stands when the removal is armed
  // What the child does to the folder before the signal.
  std::function<void(const std::string& folder)> child;
  const char* left;  // what dir.lis holds afterwards; null: gone
};

// Armed before a child makes the file: whatever plain file it puts under the name is
// removed, and never the one that stood there before, even when its inode number came
// free in between.
TEST(RemovalOnSignal, ArmedForANewFileRemovesOnlyWhatCameAfter) {
  auto make_new = [](const std::string& f) {
    std::ofstream(f + "/.new") << "the new listing";
    fs::rename(f + "/.new", f + "/dir.lis");
  };
  const NewFileCase cases[] = {
      {"none before, one made", false, make_new, nullptr},
      {"one before, replaced", true, make_new, nullptr},
      {"one before, removed first, then one made", true,
       [&](const std::string& f) {
         fs::remove(f + "/dir.lis");
         std::ofstream(f + "/dir.lis") << "the new listing";
       },
       nullptr},
      {"one before, left as it was", true, [](const std::string&) {}, "an older listing"},
      {"one before, written into", true,
       [](const std::string& f) { std::ofstream(f + "/dir.lis", std::ios::app) << " and more"; },
       "an older listing and more"},
      {"a link made", false,
       [](const std::string& f) {
         std::ofstream(f + "/elsewhere") << "another's";
         fs::create_symlink("elsewhere", f + "/dir.lis");
       },
       "another's"},
      {"a read-only one made", false,
       [&](const std::string& f) {
         make_new(f);
         chmod((f + "/dir.lis").c_str(), 0444);
       },
       "the new listing"},
      {"none made", false, [](const std::string&) {}, nullptr},
  };
  for (const NewFileCase& c : cases) {
    TempDir work;
    const std::string& folder = work.path();
    const std::string listing = folder + "/dir.lis";
    if (c.there_before) std::ofstream(listing) << "an older listing";
    auto body = [&] {
      signals::install(signals::Handlers::kAll);
      int folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      RemovalOnSignal removal;
      if (!removal.arm_for_new(folder_fd, "dir.lis")) std::_Exit(3);
      close(folder_fd);
      c.child(folder);
      raise(SIGTERM);
      std::_Exit(0);
    };
    EXPECT_EXIT(body(), testing::KilledBySignal(SIGTERM), "") << c.name;
    ASSERT_EQ(fs::exists(fs::symlink_status(listing)), c.left != nullptr) << c.name;
    if (c.left != nullptr) {
      EXPECT_EQ(test_support::read_file(listing), c.left) << c.name;
    }
  }
}

// The program's own end after an interrupt key does what the signal would have done.
TEST(RemovalOnSignal, RemoveNowDoesWhatTheSignalWould) {
  TempDir folder;
  const std::string listing = folder.path() + "/dir.lis";
  int folder_fd = open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  RemovalOnSignal removal;
  ASSERT_TRUE(removal.arm_for_new(folder_fd, "dir.lis"));
  std::ofstream(listing) << "the new listing";
  removal.remove_now();
  EXPECT_FALSE(fs::exists(listing));
  // Disarmed by it: a file made afterwards stays.
  std::ofstream(listing) << "made later";
  removal.remove_now();
  EXPECT_TRUE(fs::exists(listing));
  close(folder_fd);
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
