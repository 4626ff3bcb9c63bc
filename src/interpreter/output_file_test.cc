#include "interpreter/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/signals.h"
#include "support/files.h"
#include "support/fixtures/file_status.h"
#include "support/refuse_opens.h"

namespace quoplem::interpreter {
namespace {

using test_support::names_in;
using test_support::read_file;
using test_support::stat_of;
using test_support::TempDir;
using test_support::write_file;

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void write_text(const OutputFile& out, const std::string& text) {
  ASSERT_GE(out.fd(), 0);
  ASSERT_EQ(write(out.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Opens, writes and finishes; the complaint, empty when all went well.
std::string write_whole(const std::string& path, bool append, const std::string& text) {
  OutputFile out;
  std::string complaint;
  if (!out.open(path, append, &complaint)) return complaint;
  write_text(out, text);
  if (!out.finish(&complaint)) return complaint;
  return "";
}

// How the file system lets the new file be made: without a name until it is whole, or,
// where O_TMPFILE is refused as on a file system without it, as a hidden file.
enum class Way { kUnnamed, kHidden };
constexpr Way kWays[] = {Way::kUnnamed, Way::kHidden};
const char* name_of(Way way) { return way == Way::kUnnamed ? "unnamed" : "hidden"; }

// Runs `body` in that way: the hidden way on a thread of its own, where the refusal
// stays.
void in_way(Way way, const std::function<void()>& body, int refused = test_support::tmpfile_bits(),
            int error = EOPNOTSUPP) {
  if (way == Way::kUnnamed) {
    body();
    return;
  }
  std::thread worker([&] {
    ASSERT_TRUE(test_support::refuse_opens(refused, error)) << std::strerror(errno);
    body();
  });
  worker.join();
}

TEST(OutputFileTest, NewFileIsOutOfSightAndTheOwnersAloneFromTheStart) {
  for (Way way : kWays) {
    // Mode 0600 whatever the umask, while it is written and once it stands: no other
    // user reads what it names, and the next ">" never refuses it.
    for (mode_t mask :
         {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}, mode_t{0222}, mode_t{0777}}) {
      in_way(way, [&] {
        TempDir dir;
        mode_t old = umask(mask);
        OutputFile out;
        std::string complaint;
        ASSERT_TRUE(out.open(dir / "dir.lis", false, &complaint)) << complaint;
        write_text(out, "listing");
        std::set<std::string> names = names_in(dir.path());
        if (way == Way::kUnnamed) {
          EXPECT_EQ(names, std::set<std::string>{});  // nothing that a death could leave
        } else {
          ASSERT_EQ(names.size(), 1u);
          const std::string hidden = *names.begin();
          EXPECT_EQ(hidden.rfind(".dir.lis.", 0), 0u) << hidden;
        }
        struct stat writing;
        ASSERT_EQ(fstat(out.fd(), &writing), 0);
        EXPECT_EQ(writing.st_mode & 07777, 0600u)
            << name_of(way) << " while written, umask " << std::oct << mask;
        EXPECT_TRUE(out.finish(&complaint)) << complaint;
        umask(old);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"dir.lis"}) << name_of(way);
        EXPECT_EQ(read_file(dir / "dir.lis"), "listing");
        EXPECT_EQ(stat_of(dir / "dir.lis").st_mode & 07777, 0600u)
            << name_of(way) << " umask " << std::oct << mask;
        // And the next ">" takes it.
        EXPECT_EQ(write_whole(dir / "dir.lis", false, "again"), "") << name_of(way);
        EXPECT_EQ(read_file(dir / "dir.lis"), "again");
      });
    }
  }
}

// A name that turns up while the output is written is replaced, as a rename replaces.
TEST(OutputFileTest, NameTakenMeanwhileIsReplaced) {
  for (Way way : kWays) {
    in_way(way, [&] {
      TempDir dir;
      OutputFile out;
      std::string complaint;
      ASSERT_TRUE(out.open(dir / "dir.lis", false, &complaint)) << complaint;
      write_text(out, "new listing");
      write_file(dir / "dir.lis", "came meanwhile");
      EXPECT_TRUE(out.finish(&complaint)) << complaint;
      EXPECT_EQ(read_file(dir / "dir.lis"), "new listing") << name_of(way);
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"dir.lis"}) << name_of(way);
    });
  }
}

// When no new file can be made, the old one stays as it was: it is replaced only by a
// new one that stands whole.
TEST(OutputFileTest, NoNewFileLeavesTheOldOneAsItWas) {
  struct Case {
    int error;
    const char* complaint;
  };
  for (const Case& c : {Case{ENOSPC, "Insufficient disk space"},
                        Case{EDQUOT, "Insufficient disk space"}, Case{EACCES, "Access denied"},
                        Case{EROFS, "Access denied"}, Case{EMFILE, "Too many open files"},
                        Case{ENFILE, "Too many open files"}, Case{EINVAL, "File creation error"}}) {
    TempDir dir;
    write_file(dir / "dir.lis", "yesterday's listing");
    write_file(dir / "other", "the user's");
    OutputFile out;
    std::string complaint;
    in_way(
        Way::kHidden,
        [&] { EXPECT_FALSE(out.open(dir / "dir.lis", false, &complaint)) << c.complaint; },
        test_support::tmpfile_bits() | O_CREAT, c.error);
    EXPECT_EQ(complaint, c.complaint);
    EXPECT_EQ(out.fd(), -1);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dir.lis", "other"})) << c.complaint;
    EXPECT_EQ(read_file(dir / "dir.lis"), "yesterday's listing") << c.complaint;
  }
}

// A file system that keeps no mode or refuses the change (FAT and exFAT refuse with
// EPERM, a FUSE mount without chmod answers ENOSYS): the new file has the access the
// mount gives, and replaces the old one as anywhere. Any other failure of the change
// is a failure to make the file, and the old one stays.
TEST(OutputFileTest, AFileSystemThatRefusesTheModeTakesTheOutputAllTheSame) {
  struct Case {
    int error;
    const char* complaint;  // "" when the output stands
  };
  for (Way way : kWays) {
    for (const Case& c : {Case{EPERM, ""}, Case{ENOSYS, ""}, Case{EOPNOTSUPP, ""},
                          Case{EIO, "File creation error"}}) {
      TempDir dir;
      write_file(dir / "dir.lis", "yesterday's listing");
      std::string complaint;
      std::thread refused([&] {
        ASSERT_TRUE(test_support::refuse_calls(__NR_fchmod, c.error)) << std::strerror(errno);
        in_way(way, [&] { complaint = write_whole(dir / "dir.lis", false, "today's listing"); });
      });
      refused.join();
      const std::string what = std::string(name_of(way)) + " " + std::strerror(c.error);
      EXPECT_EQ(complaint, c.complaint) << what;
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"dir.lis"}) << what;
      EXPECT_EQ(read_file(dir / "dir.lis"),
                *c.complaint == '\0' ? "today's listing" : "yesterday's listing")
          << what;
    }
  }
}

TEST(OutputFileTest, ReplacesOrAppendsAWritableFile) {
  TempDir dir;
  write_file(dir / "out", "old text that is longer");
  EXPECT_EQ(write_whole(dir / "out", false, "new"), "");
  EXPECT_EQ(read_file(dir / "out"), "new");
  ino_t replaced = stat_of(dir / "out").st_ino;
  EXPECT_EQ(write_whole(dir / "out", true, "+more"), "");
  EXPECT_EQ(read_file(dir / "out"), "new+more");
  EXPECT_EQ(stat_of(dir / "out").st_ino, replaced);  // appended in place
  // Appending to a file that is not there creates it.
  EXPECT_EQ(write_whole(dir / "fresh", true, "x"), "");
  EXPECT_EQ(read_file(dir / "fresh"), "x");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"fresh", "out"}));
}

// A listing replacing a hard link of another file: the other name keeps its text, and
// nothing but the two names is left, either way the new file is made.
TEST(OutputFileTest, ReplacingAHardLinkLeavesTheOtherNameAlone) {
  for (Way way : kWays) {
    TempDir dir;
    write_file(dir / "other", "precious");
    ASSERT_EQ(link((dir / "other").c_str(), (dir / "dir.lis").c_str()), 0);
    in_way(way, [&] { EXPECT_EQ(write_whole(dir / "dir.lis", false, "listing"), ""); });
    EXPECT_EQ(read_file(dir / "other"), "precious") << name_of(way);
    EXPECT_EQ(read_file(dir / "dir.lis"), "listing") << name_of(way);
    EXPECT_EQ(stat_of(dir / "other").st_nlink, 1u) << name_of(way);
    EXPECT_EQ(stat_of(dir / "dir.lis").st_nlink, 1u) << name_of(way);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dir.lis", "other"})) << name_of(way);
  }
}

// A command that fails: the old file is gone and no partial output stands.
TEST(OutputFileTest, DiscardedOutputLeavesNothing) {
  for (Way way : kWays) {
    for (bool by_destructor : {false, true}) {
      for (bool existed : {false, true}) {
        in_way(way, [&] {
          TempDir dir;
          if (existed) write_file(dir / "dir.lis", "old listing");
          {
            OutputFile out;
            std::string complaint;
            ASSERT_TRUE(out.open(dir / "dir.lis", false, &complaint)) << complaint;
            write_text(out, "half a list");
            if (!by_destructor) out.discard();
          }
          EXPECT_EQ(names_in(dir.path()), std::set<std::string>{})
              << name_of(way) << by_destructor << existed;
        });
      }
    }
  }
  // Appending to a missing file makes a new one, which goes as well.
  TempDir dir;
  {
    OutputFile out;
    std::string complaint;
    ASSERT_TRUE(out.open(dir / "dir.lis", true, &complaint)) << complaint;
    write_text(out, "half");
    out.discard();
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
}

// A signal that ends the process while the hidden new file stands removes it first;
// once the output stands, a late signal leaves it there.
TEST(OutputFileTest, AnEndingSignalRemovesTheHiddenFileAndOnlyIt) {
  for (bool finished : {false, true}) {
    TempDir dir;
    write_file(dir / "dir.lis", "old listing");
    EXPECT_EXIT(in_way(Way::kHidden,
                       [&] {
                         signals::install(signals::Handlers::kEnding);
                         if (finished) {
                           if (!write_whole(dir / "dir.lis", false, "whole").empty()) _exit(3);
                           raise(SIGTERM);
                         }
                         OutputFile out;
                         std::string complaint;
                         if (!out.open(dir / "dir.lis", false, &complaint)) _exit(4);
                         write_text(out, "half");
                         if (names_in(dir.path()).size() != 1) _exit(5);
                         raise(SIGTERM);
                         _exit(0);
                       }),
                testing::KilledBySignal(SIGTERM), "")
        << (finished ? "finished" : "hidden");
    if (finished) {
      EXPECT_EQ(read_file(dir / "dir.lis"), "whole");
    } else {
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
    }
  }
}

// Each refusal leaves everything as it was.
TEST(OutputFileTest, RefusesWithoutTouchingAnything) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;  // makes "target" (and maybe "real")
    bool appending_only;
  };
  const Case cases[] = {
      {"read-only file (also for the superuser)",
       [](const TempDir& d) {
         write_file(d / "target", "keep me");
         chmod((d / "target").c_str(), 0444);
       },
       false},
      {"read-only file, group and others may write",
       [](const TempDir& d) {
         write_file(d / "target", "keep me");
         chmod((d / "target").c_str(), 0466);
       },
       false},
      {"symbolic link to a writable file",
       [](const TempDir& d) {
         write_file(d / "real", "keep me");
         symlink("real", (d / "target").c_str());
       },
       false},
      {"dangling symbolic link", [](const TempDir& d) { symlink("real", (d / "target").c_str()); },
       false},
      {"folder", [](const TempDir& d) { mkdir((d / "target").c_str(), 0755); }, false},
      {"fifo without a reader", [](const TempDir& d) { mkfifo((d / "target").c_str(), 0644); },
       false},
      {"file with another link",
       [](const TempDir& d) {
         write_file(d / "real", "keep me");
         link((d / "real").c_str(), (d / "target").c_str());
       },
       true},
  };
  for (const Case& c : cases) {
    for (bool append : {false, true}) {
      if (c.appending_only && !append) continue;
      TempDir dir;
      c.make(dir);
      std::set<std::string> names_before = names_in(dir.path());
      mode_t mode_before = stat_of(dir / "target").st_mode;
      std::string before = S_ISREG(mode_before) ? read_file(dir / "target") : "";
      OutputFile out;
      std::string complaint;
      EXPECT_FALSE(out.open(dir / "target", append, &complaint)) << c.what;
      EXPECT_EQ(out.fd(), -1) << c.what;
      EXPECT_EQ(complaint, "Access denied") << c.what;
      EXPECT_EQ(names_in(dir.path()), names_before) << c.what;
      EXPECT_EQ(stat_of(dir / "target").st_mode, mode_before) << c.what;
      if (S_ISREG(mode_before)) {
        EXPECT_EQ(read_file(dir / "target"), before) << c.what;
      }
      if (exists(dir / "real")) {
        EXPECT_EQ(read_file(dir / "real"), "keep me") << c.what;
      }
    }
  }
}

TEST(OutputFileTest, MissingFolderCannotBeCreated) {
  TempDir dir;
  for (bool append : {false, true}) {
    OutputFile out;
    std::string complaint;
    EXPECT_FALSE(out.open(dir / "no/such/file", append, &complaint));
    EXPECT_EQ(complaint, "File creation error");
  }
}

}  // namespace
}  // namespace quoplem::interpreter
