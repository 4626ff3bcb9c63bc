#include "platform/drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool same_folder(int fd, const std::string& path) {
  struct stat opened;
  struct stat named;
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

TEST(DriveRoot, IsOpenedOnceWithItsAbsoluteCanonicalPath) {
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
                        Case{"HOME", base + "/other/.././/drive//", drive},
                        // Not there: as given, so that entering it fails.
                        Case{"QUOPLEM_DRIVE", base + "/none/../drive", base + "/none/../drive"}}) {
    ScopedVariable quoplem_drive("QUOPLEM_DRIVE",
                                 c.variable == std::string("HOME") ? nullptr : c.value.c_str());
    ScopedVariable home("HOME", c.variable == std::string("HOME") ? c.value.c_str() : "/");
    DriveRoot root = open_drive_root();
    EXPECT_EQ(root.path, c.root) << c.value;
    if (c.root == drive) {
      EXPECT_TRUE(same_folder(root.fd, drive)) << c.value;
    } else {
      EXPECT_EQ(root.fd, -1) << c.value;
    }
    close(root.fd);
  }
}

// The interpreter takes the drive quoplem hands down, a folder's descriptor and its
// path, without looking the path up; anything else named so is not the drive.
TEST(DriveRoot, HandedDownByItsDescriptor) {
  const test_support::TempDir folder;
  std::filesystem::create_directories(folder.path() + "/drive");
  std::filesystem::create_directories(folder.path() + "/other");
  const int handed = open((folder.path() + "/drive").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int file = open((folder.path() + "/file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(handed, 3);
  ASSERT_GE(file, 3);
  const std::string drive = folder.path() + "/drive";
  const std::string other = folder.path() + "/other";
  const std::string link = folder.path() + "/link";
  ASSERT_EQ(symlink(drive.c_str(), link.c_str()), 0);
  // The descriptor counts only as the folder QUOPLEM_DRIVE names (through a link too):
  // headers name that path over the entries of the descriptor's folder.
  struct Case {
    std::string number;
    std::string path;
    bool handed_down;
  };
  for (const Case& c :
       {Case{std::to_string(handed), drive, true}, Case{std::to_string(handed), other, false},
        Case{std::to_string(handed), link, true}, Case{std::to_string(file), drive, false},
        Case{"999", drive, false}, Case{std::to_string(handed) + "x", drive, false},
        Case{"", drive, false}}) {
    ScopedVariable quoplem_drive("QUOPLEM_DRIVE", c.path.c_str());
    ScopedVariable entry("QUOPLEM_DRIVE_FD", c.number.c_str());
    bool handed_down = true;
    DriveRoot root = inherited_drive_root(&handed_down);
    const std::string what = c.number + " " + c.path;
    EXPECT_EQ(handed_down, c.handed_down) << what;
    if (c.handed_down) {
      EXPECT_EQ(root.fd, handed);
      EXPECT_EQ(root.path, c.path);
    } else {
      EXPECT_TRUE(same_folder(root.fd, c.path)) << what;  // found and opened anew
      close(root.fd);
    }
  }
  close(handed);
  close(file);
}

}  // namespace
}  // namespace quoplem
