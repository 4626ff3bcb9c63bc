// Without COMSPEC the interpreter built with the program is found after installation
// too (the configured layout: PREFIX/bin/quoplem, PREFIX/libexec/quoplem/quoplem-cmd
// by default), whichever way the program is started. A relative COMSPEC names a program in the
// folder quoplem was started in, for both commands: never one of that name in the drive root, where
// quoplem stands by the second.
#include <ostream>
#include <string>

#include "support/fixtures/e2e_fixture.h"

namespace quoplem::e2e {
namespace {

struct LayoutCase {
  const char* name;
  bool interpreter_installed;
  bool through_link;              // else found in PATH
  const char* comspec = nullptr;  // a relative COMSPEC, in the folder the run starts in
};
// Keeps failure messages to the case's name.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class InstalledLayoutTest : public E2eTest, public testing::WithParamInterface<LayoutCase> {
 protected:
  // The configured folders (absolute), laid out under a folder of the test's own.
  fs::path bin() const {
    return work() / "root" / std::string(QUOPLEM_INSTALL_FULL_BINDIR).substr(1);
  }
  fs::path libexec() const {
    return work() / "root" / std::string(QUOPLEM_INSTALL_FULL_LIBEXECDIR).substr(1) / "quoplem";
  }

  void install(bool with_interpreter) {
    fs::create_directories(bin());
    fs::copy_file(QUOPLEM_PROGRAM, bin() / "quoplem");
    if (with_interpreter) {
      fs::create_directories(libexec());
      fs::copy_file(QUOPLEM_CMD_PATH, libexec() / "quoplem-cmd");
    }
    fs::create_directories(work() / "links");
    fs::create_symlink(bin() / "quoplem", work() / "links/q");
  }
};

TEST_P(InstalledLayoutTest, FindsTheInterpreterOrNamesWhereItLooked) {
  const LayoutCase& c = GetParam();
  add_file("a.txt", "", "1993-12-25 10:05");
  ASSERT_NO_FATAL_FAILURE(install(c.interpreter_installed));
  const bool found = c.interpreter_installed || c.comspec != nullptr;
  // Wide enough for the line that names the path; no pause after a failure.
  RunOptions options{
      .width = 160, .args = {"12-25-93"}, .stdin_redirect = found ? "" : "< /dev/null"};
  if (c.comspec != nullptr) {
    // The one in the start folder (where the run's shell stands) notes each command;
    // the one in the drive root leaves a mark should it ever run.
    ASSERT_EQ(fake_interpreter(real_interpreter_call()), work() / c.comspec);
    write_file(drive() / c.comspec,
               "#!/bin/sh\ntouch " + shell_quote(work() / "planted.ran") + "\n");
    fs::permissions(drive() / c.comspec, fs::perms::owner_all);
    options.comspec = c.comspec;
  }
  if (c.through_link) {
    options.program = work() / "links/q";
  } else {
    options.program = "quoplem";
    options.before = "export PATH=" + shell_quote(bin().string()) + ":\"$PATH\"";
  }
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_TRUE(wait_done());

  ScreenCapture screen = screen_->capture();
  if (found) {
    EXPECT_EQ(screen.text(1), "These are all the files saved on 12-25-93.") << screen.dump();
    EXPECT_EQ(screen.text(3), entry_line("A", "TXT", "0", "12-25-93", "10:05a")) << screen.dump();
    EXPECT_EQ(status(), 0);
    if (c.comspec != nullptr) {
      EXPECT_EQ(read_file(work() / "commands.log"), "/C cd\\\n/C dir /-p/s > dir.lis\n");
      EXPECT_FALSE(fs::exists(work() / "planted.ran"));
    }
  } else {
    // The line stands where a child's complaint would, the report below it.
    const std::string looked = (libexec() / "quoplem-cmd").string();
    EXPECT_TRUE(screen_is(screen, {literal_row("quoplem: interpreter not found: " + looked),
                                   literal_row(""), failure_line("Illegal function call")}));
    EXPECT_EQ(status(), 1);
  }
  EXPECT_TRUE(no_listing_left());
  EXPECT_TRUE(terminal_given_back());
}

INSTANTIATE_TEST_SUITE_P(Starts, InstalledLayoutTest,
                         testing::Values(LayoutCase{"ThroughASymbolicLink", true, true},
                                         LayoutCase{"FromPath", true, false},
                                         LayoutCase{"MissingThroughALink", false, true},
                                         LayoutCase{"MissingFromPath", false, false},
                                         LayoutCase{"RelativeComspecFromTheStartFolder", false,
                                                    true, "interpreter.sh"}),
                         [](const testing::TestParamInfo<LayoutCase>& p) { return p.param.name; });

}  // namespace
}  // namespace quoplem::e2e
