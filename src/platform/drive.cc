#include "platform/drive.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace quoplem {
namespace {

// Headers then read the same however the drive was written. One that does not exist
// stays as given, so that the run ends as for any folder it cannot enter.
std::string canonical(const char* path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path, nullptr), &std::free);
  return real ? std::string(real.get()) : std::string(path);
}

}  // namespace

std::string drive_root() {
  if (const char* drive = std::getenv("QUOPLEM_DRIVE"); drive != nullptr && *drive != '\0') {
    return canonical(drive);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return canonical(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return canonical(found->pw_dir);
  }
  return {};
}

}  // namespace quoplem
