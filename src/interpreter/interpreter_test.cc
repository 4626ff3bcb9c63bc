// End to end: the built quoplem-cmd run on small drives made here.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/dates.h"
#include "support/files.h"
#include "support/fixtures/lacking.h"
#include "support/lines.h"
#include "support/processes.h"

namespace quoplem::interpreter {
namespace {

using test_support::kNobody;
using test_support::make_chain;
using test_support::make_file;
using test_support::make_folder;
using test_support::read_file;
using test_support::run_cmd;
using test_support::set_time;
using test_support::split_cr_lf;
using test_support::TempDir;
using test_support::utc;
using test_support::write_file;

// The target is relative, so dir.lis lands in the folder the program starts in, which the tests
// make the drive's root.
constexpr const char* kListCommand = "dir /-p/s > dir.lis";

std::vector<std::string> drive_environment(const TempDir& drive) {
  // TZ=UTC makes the local times in the listing equal the utc() values given to the files. The
  // headers are expected without the trailing slash that the drive's name has here.
  return {"QUOPLEM_DRIVE=" + drive.path() + "/", "TZ=UTC"};
}

// A drive with one of each kind of thing the listing has to deal with.
void make_fixture_drive(const TempDir& d) {
  // These two differ in case alone and so compete for one short name: NOTES.TXT keeps NOTES and
  // Notes.txt becomes NOTES~1.
  make_file(d / "NOTES.TXT", 5, utc(2026, 12, 20, 10, 5));
  make_file(d / "Notes.txt", 1234, utc(2026, 12, 20, 22, 30));
  // Both shorten to ALONGR. The copy is made second yet gets ~1, because the numbers follow the
  // order of the names and not that of creation.
  make_file(d / "A long report name.doc", 45678, utc(2025, 3, 2, 9, 0));
  make_file(d / "A long report copy.doc", 100, utc(2025, 3, 2, 0, 0));
  make_file(d / "DIR.LIS", 3, utc(2021, 6, 15, 15, 15));
  make_file(d / "my file.txt", 7, utc(2024, 1, 1, 12, 0));
  make_file(d / "Grüße.txt", 42, utc(1999, 7, 4, 23, 59));
  make_file(d / "price€.txt", 3, utc(2011, 11, 11, 11, 11));
  // Sizes around the edge of the nine-column size field: 999,999,999 still fits in bytes, while
  // 1,000,000,000 / 1,024 = 976,562.5 rounds up to 976563K and 5,000,000,000 becomes 4882813K.
  make_file(d / "big.iso", 5'000'000'000, utc(2003, 1, 2, 4, 5));
  make_file(d / "edge.bin", 999'999'999, utc(2008, 8, 8, 8, 8));
  make_file(d / "over.bin", 1'000'000'000, utc(2010, 10, 10, 22, 10));
  // Names that begin with a dot are expected nowhere in the listing: .profile, the folder .hidden
  // and the file in it are neither shown nor counted.
  make_file(d / ".profile", 10, utc(2020, 1, 1, 0, 0));
  make_folder(d / ".hidden");
  make_file(d / ".hidden/secret.txt", 10, utc(2020, 1, 1, 0, 0));
  make_folder(d / "empty");
  make_folder(d / "sub");
  make_file(d / "sub/a.c", 0, utc(2020, 2, 29, 0, 0));
  make_file(d / "sub/noon.txt", 10, utc(2020, 2, 29, 12, 30));
  make_folder(d / "sub/deeper");
  make_file(d / "sub/deeper/x", 1, utc(2003, 3, 3, 3, 3));
  make_folder(d / "tab\tdir");
  make_file(d / "tab\tdir/f", 1, utc(2004, 4, 4, 16, 4));
  ASSERT_EQ(symlink("sub", (d / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0644), 0);
  // Folder times are set last, since creating an entry updates the modification time of the folder
  // it is made in.
  set_time(d / "sub/deeper", utc(2020, 1, 1, 0, 0));
  set_time(d / "sub", utc(2022, 11, 30, 13, 45));
  set_time(d / "empty", utc(2023, 5, 6, 7, 8));
  set_time(d / "tab\tdir", utc(2021, 8, 9, 16, 0));
}

// "Grüße" in code page 437 capitals: the u umlaut has a capital there, sharp s none.
const std::string kGrusse = "GR\x9A\xE1\x45";

// The lines of the root folder's part, up to the dir.lis entry and after it.
std::vector<std::string> root_head(const std::string& root) {
  // Entries stand in byte order of their real names, capitals before small letters, which is why
  // NOTES precedes BIG (big.iso). An entry for dir.lis would fall between big.iso and edge.bin,
  // where head and tail meet.
  return {
      "Directory of " + root,
      "",
      "ALONGR~1 DOC       100 03-02-25  12:00a",
      "ALONGR~2 DOC     45678 03-02-25   9:00a",
      "DIR~1    LIS         3 06-15-21   3:15p",
      kGrusse + "    TXT        42 07-04-99  11:59p",
      "NOTES    TXT         5 12-20-26  10:05a",
      "NOTES~1  TXT      1234 12-20-26  10:30p",
      "BIG      ISO  4882813K 01-02-03   4:05a",
  };
}
std::vector<std::string> root_tail() {
  // The summary covers head and tail together: seven files there and four here make 11, folders
  // left out.
  return {
      "EDGE     BIN 999999999 08-08-08   8:08a",
      "EMPTY        <DIR>     05-06-23   7:08a",
      "MYFILE~1 TXT         7 01-01-24  12:00p",
      "OVER     BIN   976563K 10-10-10  10:10p",
      "PRICE_~1 TXT         3 11-11-11  11:11a",
      "SUB          <DIR>     11-30-22   1:45p",
      "TAB_DI~1     <DIR>     08-09-21   4:00p",
      "       11 file(s)   7000047071 bytes",
      "",
  };
}

// `line` with every digit shown as '9'.
std::string shape(std::string line) {
  for (char& c : line) {
    if (c >= '0' && c <= '9') c = '9';
  }
  return line;
}

// Checks `lines` against head, tail and the free-space line (shape only, it must be
// last). The listing file is not among them: it is written under a hidden name and only
// takes its own once the listing is whole.
void expect_listing(const std::string& text, const std::vector<std::string>& head,
                    const std::vector<std::string>& tail) {
  // Checked first, since text.size() - 2 would wrap around for a shorter text. A failed ASSERT
  // leaves just this helper; the calling test carries on.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  std::vector<std::string> lines = split_cr_lf(text);
  // Must hold before the loops below index lines[at++]; the 1 is the free-space line.
  ASSERT_EQ(lines.size(), head.size() + tail.size() + 1) << text;
  for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  std::size_t at = 0;
  for (const std::string& line : head) EXPECT_EQ(lines[at++], line);
  for (const std::string& line : tail) EXPECT_EQ(lines[at++], line);
  // The free space: at least three blanks, digits, " bytes free".
  const std::string& free_line = lines[at];
  std::size_t digits = free_line.find_first_not_of(' ');
  std::size_t suffix = free_line.find(" bytes free");
  EXPECT_GE(digits, 3u) << free_line;
  ASSERT_NE(suffix, std::string::npos) << free_line;
  // Were the number missing, digits would point at the b of "bytes", one past suffix.
  EXPECT_GT(suffix, digits) << free_line;
  EXPECT_EQ(suffix + 11, free_line.size()) << free_line;
  EXPECT_EQ(shape(free_line.substr(digits, suffix - digits)), std::string(suffix - digits, '9'))
      << free_line;
}

TEST(InterpreterTest, ListsTheFixtureDrive) {
  TempDir drive;
  make_fixture_drive(drive);
  const std::string& root = drive.path();

  test_support::RunResult run = run_cmd(kListCommand, root, drive_environment(drive));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  std::vector<std::string> tail = root_tail();
  // A folder comes before those beneath it, and sub/deeper is finished before tab_dir begins. An
  // empty folder still gets its header and summary. The totals add up the summaries: 11 + 0 + 2 +
  // 1 + 1 = 15 files and 7,000,047,071 + 10 + 1 + 1 = 7,000,047,083 bytes.
  const std::vector<std::string> beneath = {
      "Directory of " + root + "/empty",
      "",
      "        0 file(s)            0 bytes",
      "",
      "Directory of " + root + "/sub",
      "",
      "A        C           0 02-29-20  12:00a",
      "DEEPER       <DIR>     01-01-20  12:00a",
      "NOON     TXT        10 02-29-20  12:30p",
      "        2 file(s)           10 bytes",
      "",
      "Directory of " + root + "/sub/deeper",
      "",
      "X                    1 03-03-03   3:03a",
      "        1 file(s)            1 bytes",
      "",
      "Directory of " + root + "/tab_dir",
      "",
      "F                    1 04-04-04   4:04p",
      "        1 file(s)            1 bytes",
      "",
      "     Total files listed:",
      "        15 file(s)   7000047083 bytes",
  };
  tail.insert(tail.end(), beneath.begin(), beneath.end());
  expect_listing(read_file(drive / "dir.lis"), root_head(root), tail);

  // Without /S: the start folder alone, then the free space.
  run = run_cmd("dir>dir.lis", root, drive_environment(drive));
  // The first run left dir.lis on the drive, yet the same root lines and the same 11 files are
  // expected again.
  EXPECT_EQ(run.status, 0);
  expect_listing(read_file(drive / "dir.lis"), root_head(root), root_tail());
}

// The listing without the lines that depend on when and where it was made: the entry
// of dir.lis itself (written during the run) and the free space.
std::string stable_part(const std::string& listing) {
  std::string out;
  for (const std::string& line : split_cr_lf(listing)) {
    // rfind with position 0 tests the beginning of the line only. The fixture's DIR.LIS is shown
    // as DIR~1, so it does not match and stays in the comparison.
    if (line.rfind("DIR      LIS", 0) == 0 || line.find(" bytes free") != std::string::npos) {
      continue;
    }
    out += line + "\r\n";
  }
  return out;
}

TEST(InterpreterTest, TheListingIsTheSameForEveryThreadCount) {
  TempDir drive;
  make_fixture_drive(drive);
  // Many names that shorten alike, spread over folders read side by side.
  for (int f = 0; f < 12; ++f) {
    std::string folder = drive / ("Project folder " + std::to_string(f));
    make_folder(folder);
    for (int i = 0; i < 40; ++i) {
      // Days stay within 1 to 28 so that every month has them: i = 39 gives 39 bytes and 2024,
      // month 4, day 12, 15:39.
      make_file(folder + "/Quarterly report " + std::to_string(i) + ".docx", i,
                utc(2020 + i % 5, 1 + i % 12, 1 + i % 28, i % 24, i));
    }
    make_folder(folder + "/.hidden");
    make_file(folder + "/.hidden/x", 1, 0);
    make_folder(folder + "/empty");
  }
  // A chain deeper than PATH_MAX, with a sibling folder at every tenth level.
  close(make_chain(drive.path(),
                   {.depth = 1500, .name = "deep folder", .sibling = "side", .sibling_every = 10}));
  bool locked = geteuid() != 0;  // the superuser reads every folder
  if (locked) {
    make_folder(drive / "locked");
    make_file(drive / "locked/inside.txt", 1, 0);
    ASSERT_EQ(chmod((drive / "locked").c_str(), 0), 0);
  }

  std::string first;
  // One thread comes first and sets the reference; the larger counts must reproduce it byte for
  // byte.
  for (const char* threads : {"1", "2", "7", "31"}) {
    std::vector<std::string> env = drive_environment(drive);
    env.push_back(std::string("QUOPLEM_WALK_THREADS=") + threads);
    test_support::RunResult run = run_cmd(kListCommand, drive.path(), env);
    EXPECT_EQ(run.status, 0) << threads;
    EXPECT_EQ(run.err, "") << threads;
    std::string listing = stable_part(read_file(drive / "dir.lis"));
    if (first.empty()) {
      first = listing;
      // Level n's header holds 12 * n characters of "/deep folder", about 9,000 on average over
      // 1,500 levels unless append_header cuts it, well above the 4,096 a level asked for here. A
      // walk that stopped at PATH_MAX, before level 342, would fall short.
      EXPECT_GT(listing.size(), std::size_t{1500} * 4096) << "the deep chain is listed";
      EXPECT_NE(listing.find("QUARTE~9 DOC"), std::string::npos);
      EXPECT_EQ(listing.find("HIDDEN"), std::string::npos);
      if (locked) {
        EXPECT_EQ(listing.find("/locked\r\n"), std::string::npos);
      }
    } else {
      // EXPECT_TRUE on the comparison keeps two texts of several megabytes out of the failure
      // message; EXPECT_EQ would print them.
      EXPECT_TRUE(listing == first) << "threads " << threads << " differ from one thread";
    }
  }
  // With mode 0 an ordinary user could not delete what is inside, so the permissions are put back.
  if (locked) chmod((drive / "locked").c_str(), 0755);
}

TEST(InterpreterTest, ListsATreeFarDeeperThanPathMax) {
  constexpr int kDepth = 3000;
  TempDir drive;
  int fd = make_chain(drive.path(), {.depth = kDepth, .name = "d"});
  // Opened relative to the deepest folder's descriptor, since its full path of over 6,000
  // characters is longer than open accepts.
  int file = openat(fd, "end.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(write(file, "12345", 5), 5);
  close(file);
  close(fd);

  test_support::RunResult run = run_cmd(kListCommand, drive.path(), drive_environment(drive));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines = split_cr_lf(read_file(drive / "dir.lis"));
  std::string path = drive.path();
  std::size_t headers = 0;
  std::size_t at = 0;
  // Depth 0 is the drive itself, so 3,001 folders are expected, each with a single entry: the next
  // d, or end.txt at the bottom.
  for (int depth = 0; depth <= kDepth; ++depth) {
    if (depth > 0) path += "/d";
    ASSERT_LT(at, lines.size());
    ASSERT_EQ(lines[at], "Directory of " + path) << "depth " << depth;
    ++headers;
    at += 5;  // header, blank, the one entry, summary, blank
  }
  ASSERT_GT(path.size(), 4096u);
  EXPECT_EQ(headers, static_cast<std::size_t>(kDepth) + 1);
  // After the folders come two lines of totals and the free space. Counting back from at, the last
  // folder's blank line is at - 1, its summary at - 2 and its entry at - 3.
  ASSERT_EQ(lines.size(), at + 3);
  // Only the first 22 characters, name to size, are compared: the file's date is that of the run.
  EXPECT_EQ(lines[at - 3].substr(0, 22), "END      TXT         5");
  EXPECT_EQ(lines[at], "     Total files listed:");
  EXPECT_EQ(lines[at + 1], "         1 file(s)            5 bytes");
}

// The superuser reads every folder, so as root the listing runs as an unprivileged
// user.
test_support::RunResult list_unprivileged(const TempDir& drive) {
  if (geteuid() != 0) return run_cmd(kListCommand, drive.path(), drive_environment(drive));
  // Standard error is captured in a folder of its own, so that its file does not turn up in the
  // drive being listed.
  TempDir capture;
  const std::string err = capture / "err";
  const auto as_nobody = [] {
    // Ending with 125 keeps the listing from running with the superuser's rights after a failed
    // switch; the test then sees a status other than 0.
    if (!test_support::become_nobody()) _exit(125);
  };
  const pid_t pid =
      test_support::start_program({QUOPLEM_CMD_PATH, "/C", kListCommand}, drive.path(), err,
                                  drive_environment(drive), as_nobody);
  test_support::RunResult run;
  const int status = test_support::wait_for(pid);
  // If a signal ended the program, run.status keeps its initial value. Standard output is not
  // captured on this path, so run.out is not filled in.
  if (status >= 0 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (access(err.c_str(), F_OK) == 0) run.err = read_file(err);
  return run;
}

TEST(InterpreterTest, UnreadableFolderIsListedButNotEntered) {
  TempDir drive;
  make_folder(drive / "locked");
  make_file(drive / "locked/inside.txt", 1, 0);
  make_folder(drive / "open");
  set_time(drive / "locked", utc(2020, 1, 1, 0, 0));
  // The unprivileged user must own the drive to create dir.lis in it, and also the locked folder,
  // so that its mode alone bars the way.
  if (geteuid() == 0) {
    for (const std::string& path :
         {drive.path(), drive / "locked", drive / "locked/inside.txt", drive / "open"}) {
      ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
    }
  }
  ASSERT_EQ(chmod((drive / "locked").c_str(), 0), 0);
  test_support::RunResult run = list_unprivileged(drive);
  chmod((drive / "locked").c_str(), 0755);
  EXPECT_EQ(run.status, 0) << run.err;
  std::string listing = read_file(drive / "dir.lis");
  // The leading CR LF ties the match to the beginning of a line. A folder that cannot be read is
  // no failure: the exit status above is still 0.
  EXPECT_NE(listing.find("\r\nLOCKED       <DIR>     01-01-20  12:00a\r\n"), std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("Directory of " + drive.path() + "/locked"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Directory of " + drive.path() + "/open\r\n"), std::string::npos)
      << listing;
}

TEST(InterpreterTest, MountPointsAreListedButNotEntered) {
  // "loop" gets the drive itself bound onto it (same device, so only the mount-root
  // mark tells), "other" a fresh tmpfs; both inside a mount namespace of the child's own.
  TempDir drive;
  make_folder(drive / "a");
  make_file(drive / "a/f", 1, 0);
  make_folder(drive / "loop");
  make_folder(drive / "other");
  const std::string loop = drive / "loop";
  const std::string other = drive / "other";
  const std::string env_drive = "QUOPLEM_DRIVE=" + drive.path();
  for (const char* threads : {"QUOPLEM_WALK_THREADS=1", "QUOPLEM_WALK_THREADS=7"}) {
    // The mounts are made in a child with its own namespace, so they vanish with it and the test
    // process has nothing to unmount.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      constexpr int kCannotMount = 77;
      // The order matters: first a separate namespace, then its mounts made private so that
      // nothing spreads back to the parent's, then the two mounts. chdir comes last, so that the
      // program starts in the drive.
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(drive.path().c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount("none", other.c_str(), "tmpfs", 0, nullptr) != 0 ||
          chdir(drive.path().c_str()) != 0) {
        // _exit and not exit: the child must not run the test process's exit handlers or flush its
        // copied buffers. The parent takes 77 as the missing right to mount.
        _exit(kCannotMount);
      }
      int fd = open((other + "/inside").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
      char* argv[] = {const_cast<char*>(QUOPLEM_CMD_PATH), const_cast<char*>("/C"),
                      const_cast<char*>(kListCommand), nullptr};
      char* envp[] = {const_cast<char*>(env_drive.c_str()), const_cast<char*>("TZ=UTC"),
                      const_cast<char*>(threads), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
      QUOPLEM_LACKING("the right to make a mount namespace and mount in it");
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Only the mounts were private to the child; dir.lis was written to the file system both share
    // and can be read from here.
    std::string listing = read_file(drive / "dir.lis");
    EXPECT_NE(listing.find("\r\nLOOP         <DIR>"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\r\nOTHER        <DIR>"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Directory of " + drive.path() + "/a\r\n"), std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("Directory of " + loop), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Directory of " + other), std::string::npos) << listing;
  }
}

TEST(InterpreterTest, RefusesAListingFileItMayNotWrite) {
  // Read-only: refused although the superuser could write it.
  {
    TempDir drive;
    write_file(drive / "dir.lis", "the user's own text");
    ASSERT_EQ(chmod((drive / "dir.lis").c_str(), 0444), 0);
    test_support::RunResult run = run_cmd(kListCommand, drive.path(), drive_environment(drive));
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, "Access denied\r\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(drive / "dir.lis"), "the user's own text");
  }
  // A symbolic link: refused, and where it points stays as it was.
  {
    TempDir drive;
    TempDir elsewhere;
    write_file(elsewhere / "target", "not to be touched");
    ASSERT_EQ(symlink((elsewhere / "target").c_str(), (drive / "dir.lis").c_str()), 0);
    test_support::RunResult run = run_cmd(kListCommand, drive.path(), drive_environment(drive));
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, "Access denied\r\n");
    EXPECT_EQ(read_file(elsewhere / "target"), "not to be touched");
    // lstat looks at the link itself, which must still be a link and not a regular file put in its
    // place.
    struct stat st;
    ASSERT_EQ(lstat((drive / "dir.lis").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

TEST(InterpreterTest, CommandsAndComplaints) {
  TempDir drive;
  make_folder(drive / "sub");
  make_folder(drive / "other");
  struct Case {
    const char* command;
    const char* cwd;  // under the drive
    int status;
    const char* err;
  };
  // Each command runs in a process of its own, so no case carries its folder over to the next, and
  // for cd only the status and messages can be checked. "cd sub" succeeds from the root and fails
  // from other, because the name is taken from the current folder. The complaint about a switch
  // names the bad one as typed: /-p and /s pass, /W is refused.
  const Case cases[] = {
      {"cd\\", "other", 0, ""},
      {"cd \\", "other", 0, ""},
      {"CD\\sub", "other", 0, ""},
      {"cd sub", "", 0, ""},
      {"cd sub", "other", 1, "Invalid directory\r\n"},
      {"cd nowhere", "", 1, "Invalid directory\r\n"},
      {"bogus", "", 1, "Bad command or file name\r\n"},
      {"dir /x > made.lis", "", 1, "Invalid switch - /x\r\n"},
      {"dir /-p/s/W > made.lis", "", 1, "Invalid switch - /W\r\n"},
  };
  for (const Case& c : cases) {
    test_support::RunResult run = run_cmd(c.command, drive / c.cwd, drive_environment(drive));
    EXPECT_EQ(run.status, c.status) << c.command;
    EXPECT_EQ(run.err, c.err) << c.command;
    EXPECT_EQ(run.out, "") << c.command;
  }
  // A command turned away touches no file.
  struct stat st;
  // Both refused dir commands ran in the root, so made.lis would stand there had either
  // redirection been carried out.
  EXPECT_NE(lstat((drive / "made.lis").c_str(), &st), 0);

  // cd alone tells where it is.
  test_support::RunResult run = run_cmd("cd", drive / "sub", drive_environment(drive));
  EXPECT_EQ(run.out, drive / "sub" + "\r\n");

  // "/c" works as "/C"; without either there is nothing to run.
  run = test_support::run_cmd_with({"/c", "bogus"}, drive.path(), drive_environment(drive));
  EXPECT_EQ(run.err, "Bad command or file name\r\n");
  run = test_support::run_cmd_with({"dir"}, drive.path(), drive_environment(drive));
  // Status 2 sets a wrong call apart from a command that ran and complained, which gives 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");

  // With the drive root missing, cd\ has nowhere to go.
  run = run_cmd("cd\\", drive.path(), {"QUOPLEM_DRIVE=" + drive.path() + "/gone"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Invalid directory\r\n");
}

// Run by hand with QUOPLEM_DRIVE_FD naming another folder than QUOPLEM_DRIVE: the
// descriptor is not the drive, and the headers name the folder that is listed.
TEST(InterpreterTest, ADescriptorOfAnotherFolderIsNotTakenForTheDrive) {
  TempDir work;
  make_folder(work / "listed");
  make_folder(work / "named");
  make_file(work / "listed/here.txt", 1, utc(2020, 2, 29, 12, 30));
  struct Case {
    const char* name;
    std::string drive;  // QUOPLEM_DRIVE
    std::string header;
  };
  // In both cases descriptor 3 and the current folder are work/listed; only QUOPLEM_DRIVE changes.
  // Where it names work/named, the header must still say work/listed.
  for (const Case& c : {Case{"SameFolder", work / "listed", work / "listed"},
                        Case{"AnotherFolder", work / "named", work / "listed"}}) {
    // "exec 3< ." opens the current folder as descriptor 3 for the rest of the script, and the
    // last exec hands it on to the program. The quotes around dir /-p keep it one argument after
    // /C.
    const std::string script =
        "cd " + test_support::shell_quote(work / "listed") +
        " && exec 3< . && QUOPLEM_DRIVE=" + test_support::shell_quote(c.drive) +
        " QUOPLEM_DRIVE_FD=3 TZ=UTC exec " + test_support::shell_quote(QUOPLEM_CMD_PATH) +
        " /C 'dir /-p'";
    test_support::RunResult run = test_support::run_command({"sh", "-c", script});
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out;
    const std::vector<std::string> lines = split_cr_lf(run.out);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.front(), "Directory of " + c.header) << c.name;
    EXPECT_NE(run.out.find("HERE     TXT "), std::string::npos) << c.name << "\n" << run.out;
  }
}

// Standard output closed: the listing goes nowhere rather than into a folder or a file
// opened meanwhile, and nothing fails.
TEST(InterpreterTest, AClosedStandardOutputIsNotReused) {
  TempDir drive;
  make_file(drive / "a.txt", 1, utc(2020, 2, 29, 12, 30));
  // A newly opened file takes the lowest free number, so a folder opened during the walk could
  // land on the closed one and be taken for a standard stream.
  for (int closed : {0, 1, 2}) {
    const std::string err = drive / "err.txt";
    const pid_t pid =
        test_support::start_program({QUOPLEM_CMD_PATH, "/C", "dir /-p/s"}, drive.path(), err,
                                    drive_environment(drive), [closed] { close(closed); });
    const int status = test_support::wait_for(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << closed << " " << status;
    // With descriptor 2 closed, complaints no longer reach err.txt, so its content is checked only
    // for the other two.
    if (closed != 2) {
      EXPECT_EQ(read_file(err), "") << closed;
    }
  }
}

}  // namespace
}  // namespace quoplem::interpreter
