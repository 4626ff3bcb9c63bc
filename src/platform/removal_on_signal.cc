/*
 * Deletes one named file when a signal arrives, or on request, if what stands under the name is
 * still a file it may remove. Both ways of arming record in target_ which file is meant and end in
 * arm_hook(); the signal hook works from target_ alone, so both block signals while they change
 * it.
 */
#include "platform/removal_on_signal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/syscalls.h"

namespace quoplem {
namespace {

// Armed for an existing file, only that same file matches; armed for a new one, any file matches
// if the name was free, else any but the former one.
bool names_it(const RemovalOnSignal::Target& t, const struct stat& st) {
  bool same = identity_of(st) == t.identity;
  if (t.exact) return same;
  return t.former < 0 || !same;
}

signals::Verdict remove_once(int, const siginfo_t*, void* data) {
  auto& t = *static_cast<RemovalOnSignal::Target*>(data);
  if (!t.due) return signals::Verdict::kGoOn;
  // Cleared before the attempt, so that a later signal or remove_now() does not delete a second
  // file under the name.
  t.due = 0;
  const int saved = errno;
  struct stat st;
  if (fstatat(t.folder, t.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & S_IWUSR) != 0 && names_it(t, st)) {
    unlinkat(t.folder, t.name, 0);
  }
  errno = saved;
  return signals::Verdict::kGoOn;
}

bool usable_name(const std::string& name) {
  return !name.empty() && name.size() <= NAME_MAX && name.find('/') == std::string::npos &&
         name != "." && name != "..";
}

}  // namespace

bool RemovalOnSignal::arm(int folder, const std::string& name, int opened) {
  // A signal while the removal moves from one file to the next is taken once it stands
  // again, so that no moment is left without one.
  SignalsBlocked blocked(signals::handled());
  disarm();
  struct stat st;
  if (!usable_name(name) || fstat(opened, &st) != 0) return false;
  target_.identity = identity_of(st);
  target_.exact = true;
  return arm_hook(folder, name);
}

bool RemovalOnSignal::arm_for_new(int folder, const std::string& name) {
  SignalsBlocked blocked(signals::handled());
  disarm();
  if (!usable_name(name)) return false;
  target_.exact = false;
  target_.former = xopenat(folder, name.c_str(), O_PATH | O_NOFOLLOW);
  struct stat st;
  if (target_.former >= 0 && fstat(target_.former, &st) == 0) {
    target_.identity = identity_of(st);
  } else if (target_.former >= 0 || errno != ENOENT) {
    // What stands there cannot be told from a new file: nothing is armed.
    disarm();
    return false;
  }
  return arm_hook(folder, name);
}

bool RemovalOnSignal::arm_hook(int folder, const std::string& name) {
  // AT_FDCWD is no real descriptor and cannot be duplicated, so the current folder is opened
  // instead, which also pins it against a later chdir.
  target_.folder = folder == AT_FDCWD ? xopenat(AT_FDCWD, ".", O_PATH | O_DIRECTORY)
                                      : fcntl(folder, F_DUPFD_CLOEXEC, 3);
  if (target_.folder < 0) {
    disarm();
    return false;
  }
  std::memcpy(target_.name, name.c_str(), name.size() + 1);
  target_.due = 1;
  if (!hook_.arm(signals::kOutside, &remove_once, &target_)) {
    disarm();
    return false;
  }
  return true;
}

void RemovalOnSignal::disarm() {
  // The hook goes first, so that no signal finds it using a descriptor already closed.
  hook_.disarm();
  target_.due = 0;
  xclose(target_.folder);
  target_.folder = -1;
  xclose(target_.former);
  target_.former = -1;
  target_.identity = {};
}

void RemovalOnSignal::remove_now() {
  {
    SignalsBlocked blocked(signals::handled());
    remove_once(0, nullptr, &target_);
  }
  disarm();
}

}  // namespace quoplem
