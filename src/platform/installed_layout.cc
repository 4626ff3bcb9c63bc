/*
 * Finds the running executable's path and derives from its folder the two places where the
 * interpreter may stand. The kernel's link is asked first, and argv0 serves only when that fails.
 * An executable that stays unknown travels on as an empty string, which has no slash and so gives
 * an empty interpreter path.
 */
#include "platform/installed_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/build_info.h"
#include "platform/syscalls.h"

namespace quoplem {

namespace {

bool is_program(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string executable_path(const char* argv0) {
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink does not report truncation, so a result that fills the whole buffer may be cut off
  // and is not used.
  if (n > 0 && static_cast<std::size_t>(n) < path.size()) {
    path.resize(static_cast<std::size_t>(n));
    return path;
  }
  if (argv0 == nullptr || *argv0 == '\0') return {};
  std::string name = argv0;
  if (name.find('/') != std::string::npos) return xrealpath(name);
  const char* search = std::getenv("PATH");
  if (search == nullptr) return {};
  std::string_view folders = search;
  for (;;) {
    std::size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    // An empty entry in PATH stands for the current folder, so it gives "./name".
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (is_program(candidate)) return xrealpath(candidate);
    if (colon == std::string_view::npos) return {};
    folders.remove_prefix(colon + 1);
  }
}

std::string builtin_interpreter(const std::string& executable) {
  std::size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return {};
  std::string folder = executable.substr(0, slash);
  std::string beside = folder + "/quoplem-cmd";
  // The installed folder's leading ".." each take the last name off, so that the path
  // shown for a missing interpreter reads as it lies.
  std::string installed = folder;
  std::string_view relative = build_info::kInstalledInterpreterFolder;
  while (relative == ".." || relative.starts_with("../")) {
    // From /usr/bin and "../libexec/quoplem", one pass leaves /usr and "libexec/quoplem". Both
    // std::min calls keep the positions in range: with no slash left nothing is erased, and a bare
    // ".." is only two characters long.
    installed.erase(std::min(installed.rfind('/'), installed.size()));
    relative.remove_prefix(std::min<std::size_t>(3, relative.size()));
  }
  if (!relative.empty()) installed.append("/").append(relative);
  installed += "/quoplem-cmd";
  for (const std::string& candidate : {beside, installed}) {
    if (is_program(candidate)) return candidate;
  }
  return installed;
}

}  // namespace quoplem
