#include "platform/removal_on_signal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys.h"

namespace quoplem {
namespace {

signals::Verdict remove_once(int, const siginfo_t*, void* data) {
  auto& t = *static_cast<RemovalOnSignal::Target*>(data);
  if (!t.due) return signals::Verdict::kGoOn;
  t.due = 0;
  const int saved = errno;
  struct stat st;
  if (fstatat(t.folder, t.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_dev == t.device && st.st_ino == t.inode && (st.st_mode & S_IWUSR) != 0) {
    unlinkat(t.folder, t.name, 0);
  }
  errno = saved;
  return signals::Verdict::kGoOn;
}

}  // namespace

bool RemovalOnSignal::arm(int folder, const std::string& name, int opened) {
  disarm();
  struct stat st;
  if (name.empty() || name.size() > NAME_MAX || name.find('/') != std::string::npos ||
      fstat(opened, &st) != 0) {
    return false;
  }
  int folder_fd = folder == AT_FDCWD ? xopenat(AT_FDCWD, ".", O_PATH | O_DIRECTORY)
                                     : fcntl(folder, F_DUPFD_CLOEXEC, 3);
  if (folder_fd < 0) return false;
  target_.folder = folder_fd;
  std::memcpy(target_.name, name.c_str(), name.size() + 1);
  target_.device = st.st_dev;
  target_.inode = st.st_ino;
  target_.due = 1;
  if (!hook_.arm(signals::kOutside, &remove_once, &target_)) {
    disarm();
    return false;
  }
  return true;
}

void RemovalOnSignal::disarm() {
  hook_.disarm();
  target_.due = 0;
  xclose(target_.folder);
  target_.folder = -1;
}

}  // namespace quoplem
