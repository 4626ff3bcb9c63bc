#include "platform/installed_layout.h"

#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/files.h"

namespace quoplem {
namespace {

using test_support::TempFolder;

// The installed layout is the configured one (CMAKE_INSTALL_BINDIR and
// CMAKE_INSTALL_LIBEXECDIR), laid out under a folder of the test's own.
// The installed layout is the configured one (CMAKE_INSTALL_BINDIR and
// CMAKE_INSTALL_LIBEXECDIR), laid out under a folder of the test's own.
TEST(BuiltinInterpreter, BesideTheProgramElseInstalled) {
  TempFolder t;
  // Both absolute; the same folder above each keeps the path from one to the other.
  const std::string bin = std::string(QUOPLEM_INSTALL_FULL_BINDIR).substr(1);
  const std::string libexec = std::string(QUOPLEM_INSTALL_FULL_LIBEXECDIR "/quoplem").substr(1);
  const std::string program = t.file(bin + "/quoplem", "", 0755);
  const std::string beside = t.path + "/" + bin + "/quoplem-cmd";
  const std::string installed = t.path + "/" + libexec + "/quoplem-cmd";
  std::filesystem::create_directories(t.path + "/" + libexec);
  EXPECT_EQ(builtin_interpreter(program), installed);  // neither: the last looked for
  t.file(libexec + "/quoplem-cmd", "", 0755);
  EXPECT_EQ(builtin_interpreter(program), installed);
  t.file(bin + "/quoplem-cmd", "", 0644);  // not a program: passed over
  EXPECT_EQ(builtin_interpreter(program), installed);
  chmod(beside.c_str(), 0755);
  EXPECT_EQ(builtin_interpreter(program), beside);
  EXPECT_EQ(builtin_interpreter(""), "");
}

// The file this process was started from, whatever name exec was given for it, by an
// absolute path without links, "." or "..".
TEST(ExecutablePath, IsThisProgramWithLinksResolved) {
  const std::string path = executable_path(nullptr);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/') << path;
  EXPECT_EQ(std::filesystem::canonical(path).string(), path);
  // The auxiliary vector hands the address over as a number.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  ASSERT_NE(started, nullptr);
  struct stat named;
  struct stat ran;
  ASSERT_EQ(::stat(path.c_str(), &named), 0) << path;
  ASSERT_EQ(::stat(started, &ran), 0) << started;
  EXPECT_TRUE(named.st_dev == ran.st_dev && named.st_ino == ran.st_ino) << path << " / " << started;
}

}  // namespace
}  // namespace quoplem
