/*
 * Checks that the drive's root comes out in one spelling, whatever dots, doubled slashes or
 * trailing slash the variable holds. Each case points one of two variables at a folder under a
 * temporary one, asks for the root while scoped guards hold the environment, and compares. The
 * environment belongs to the whole process, so the guards must put it back before the next case.
 */
#include "platform/drive.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/files.h"

namespace quoplem {
namespace {

// Sets a variable for the test and puts the old value back after it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Copied, as the pointer from getenv may not survive the setenv below; empty optional means
    // unset, unlike an empty string.
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DriveRoot, IsAbsoluteAndCanonicalHoweverItIsWritten) {
  const test_support::TempDir folder;
  const std::string& base = folder.path();
  std::filesystem::create_directories(base + "/drive");
  std::filesystem::create_directories(base + "/other");
  const std::string drive = base + "/drive";
  struct Case {
    const char* variable;
    std::string value;
    std::string root;
  };
  for (const Case& c : {Case{"QUOPLEM_DRIVE", base + "/./drive", drive},
                        Case{"QUOPLEM_DRIVE", base + "//drive", drive},
                        Case{"QUOPLEM_DRIVE", base + "/other/../drive", drive},
                        Case{"QUOPLEM_DRIVE", base + "/drive/", drive},
                        Case{"HOME", base + "/other/..//drive/.", drive},
                        // Not there: as given, so that entering it fails.
                        Case{"QUOPLEM_DRIVE", base + "/none/../drive", base + "/none/../drive"}}) {
    // A HOME case needs QUOPLEM_DRIVE unset, since drive_root() looks at that one first.
    ScopedVariable quoplem_drive("QUOPLEM_DRIVE",
                                 c.variable == std::string("HOME") ? nullptr : c.value.c_str());
    ScopedVariable home("HOME", c.variable == std::string("HOME") ? c.value.c_str() : "/");
    EXPECT_EQ(drive_root(), c.root) << c.value;
  }
}

}  // namespace
}  // namespace quoplem
