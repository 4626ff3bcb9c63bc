/*
 * Runs the process starter, the wildcard matcher and the file opener against the real system, in a
 * folder made afresh under /tmp where files are needed. What a child was given can only be seen
 * from inside it, so a shell script run in the interpreter's place writes down what it finds, and
 * the test reads that once run() has returned.
 */
#include "platform/posix_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quoplem {
namespace {

struct TempFolder {
  TempFolder() {
    char pattern[] = "/tmp/quoplem-posix-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name, const std::string& text, mode_t mode = 0644) const {
    std::string p = path + "/" + name;
    std::ofstream(p) << text;
    // The mode is set after the writing, so that a read-only file can still be filled, and by
    // chmod, which the umask does not narrow.
    chmod(p.c_str(), mode);
    return p;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path;
};

TEST(PosixProcesses, StartFailuresGiveTheirErrors) {
  TempFolder t;
  PosixProcesses processes;
  std::string text = t.file("not-a-program", "just words\n", 0755);
  std::string no_exec = t.file("no-exec", "#!/bin/sh\n", 0644);
  struct Case {
    std::string path;
    int error;
  };
  // The text file has its execute bit but neither a binary format nor a #! line, hence ENOEXEC;
  // the script has the line but not the bit, and a folder cannot be executed at all, hence EACCES
  // for both.
  for (const Case& c : {Case{t.path + "/missing", ENOENT}, Case{t.path + "/no/such/dir/x", ENOENT},
                        Case{no_exec, EACCES}, Case{text, ENOEXEC}, Case{t.path, EACCES}}) {
    EXPECT_EQ(processes.run(c.path, {c.path, "/C", "cd\\"}, {}).start_error, c.error) << c.path;
  }
}

TEST(PosixProcesses, TheChildGetsItsArgumentsEnvironmentAndNothingMore) {
  TempFolder t;
  // A descriptor of ours without close-on-exec, and SIGINT ignored, as around a child.
  int leaked = ::dup2(::open("/dev/null", O_RDONLY), 50);
  ASSERT_EQ(leaked, 50);
  auto old_int = signal(SIGINT, SIG_IGN);
  auto old_pipe = signal(SIGPIPE, SIG_IGN);
  std::string script = t.file("interp",
                              "#!/bin/sh\n"
                              "out=\"$(dirname \"$0\")/seen\"\n"
                              "printf '%s|%s|%s\\n' \"$1\" \"$2\" \"$ONLY\" > \"$out\"\n"
                              "for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done >> \"$out\"\n"
                              "grep SigIgn /proc/$$/status >> \"$out\"\n",
                              0755);
  PosixProcesses processes;
  EXPECT_EQ(processes.run(script, {script, "/C", "dir /-p/s > dir.lis"}, {"ONLY=this"}).start_error,
            0);
  // Put back before the checks, so that the rest of the test program does not run with these
  // signals ignored.
  signal(SIGINT, old_int);
  signal(SIGPIPE, old_pipe);
  ::close(leaked);
  std::string seen = t.read("seen");
  EXPECT_EQ(seen.substr(0, seen.find('\n')), "/C|dir /-p/s > dir.lis|this");
  // The script lists its descriptors one to a line, so the newlines on both sides keep 50 from
  // matching inside a longer number.
  EXPECT_EQ(seen.find("\n50\n"), std::string::npos) << seen;
  // Signals the parent ignores come to the child with their default action.
  std::size_t at = seen.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << seen;
  // The mask follows the 8 characters of the label as 16 hex digits, where signal n is bit n - 1:
  // SIGINT (2) gives 0x2, SIGQUIT (3) 0x4 and SIGPIPE (13) 0x1000.
  unsigned long long ignored = std::stoull(seen.substr(at + 8, 16), nullptr, 16);
  unsigned long long asked =
      (1ULL << (SIGINT - 1)) | (1ULL << (SIGQUIT - 1)) | (1ULL << (SIGPIPE - 1));
  EXPECT_EQ(ignored & asked, 0u) << seen;
}

TEST(NameMatches, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A star may stand for nothing, as the empty name shows, while ? needs a character; the last two
  // names differ only in the final c.
  for (const Case& c :
       {Case{"dir.lis", "dir.lis", true}, Case{"dir.lis", "DIR.LIS", false},
        Case{"*.lis", "dir.lis", true}, Case{"d?r.*", "dir.lis", true}, Case{"*", "", true},
        Case{"?", "", false}, Case{"a*b*c", "axxbyyc", true}, Case{"a*b*c", "axxbyy", false}}) {
    EXPECT_EQ(name_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(PosixFileSystem, OpenRefusesWhatIsNotAPlainFile) {
  TempFolder t;
  PosixFileSystem fs;
  std::filesystem::create_directory(t.path + "/folder");
  ASSERT_EQ(mkfifo((t.path + "/fifo").c_str(), 0644), 0);
  std::string plain = t.file("plain", "x");
  std::filesystem::create_symlink(plain, t.path + "/link");
  int handle = -1;
  EXPECT_EQ(fs.open_read(t.path + "/folder", &handle), EISDIR);
  EXPECT_EQ(fs.open_read(t.path + "/fifo", &handle), EACCES);  // and it did not hang
  EXPECT_EQ(fs.open_read(t.path + "/link", &handle), ELOOP);
  EXPECT_EQ(fs.open_read(t.path + "/missing", &handle), ENOENT);
  ASSERT_EQ(fs.open_read(plain, &handle), 0);
  char buffer[8];
  int error = 0;
  EXPECT_EQ(fs.read(handle, buffer, sizeof buffer, &error), 1);
  EXPECT_EQ(fs.close(handle), 0);
}

}  // namespace
}  // namespace quoplem
