#include "platform/removal_on_signal.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/ending_signals.h"
#include "platform/sys.h"

namespace quoplem {
namespace {

// What the handler needs, set while the signals are held.
int g_folder = -1;
char g_name[NAME_MAX + 1];
dev_t g_device = 0;
ino_t g_inode = 0;
volatile std::sig_atomic_t g_armed = 0;
struct sigaction g_before[NSIG];
bool g_installed[NSIG];

void remove_once() {
  if (!g_armed) return;
  g_armed = 0;
  struct stat st;
  if (fstatat(g_folder, g_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_dev == g_device && st.st_ino == g_inode && (st.st_mode & S_IWUSR) != 0) {
    unlinkat(g_folder, g_name, 0);
  }
}

void on_signal(int signal, siginfo_t* info, void* context) {
  int saved = errno;
  remove_once();
  const struct sigaction& before = g_before[signal];
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(signal, info, context);
  } else if (before.sa_handler == SIG_DFL) {
    end_by_signal(signal);
  } else if (before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
  }
  errno = saved;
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
  const sigset_t set = outside_ending_signals();
  SignalsHeld held(set);
  g_folder = folder_fd;
  std::memcpy(g_name, name.c_str(), name.size() + 1);
  g_device = st.st_dev;
  g_inode = st.st_ino;
  struct sigaction ours {};
  ours.sa_sigaction = on_signal;
  ours.sa_flags = SA_SIGINFO;
  // Nothing else lands inside it; a stop waits until the handler has chained on.
  ours.sa_mask = outside_ending_and_stop_signals();
  for (int signal = 1; signal < NSIG; ++signal) {
    g_installed[signal] = false;
    if (!sigismember(&set, signal) || sigaction(signal, nullptr, &g_before[signal]) != 0 ||
        is_ignored(g_before[signal])) {
      continue;
    }
    g_installed[signal] = sigaction(signal, &ours, nullptr) == 0;
  }
  g_armed = 1;
  armed_ = true;
  return true;
}

void RemovalOnSignal::disarm() {
  if (!armed_) return;
  const sigset_t set = outside_ending_signals();
  SignalsHeld held(set);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (g_installed[signal]) sigaction(signal, &g_before[signal], nullptr);
    g_installed[signal] = false;
  }
  g_armed = 0;
  xclose(g_folder);
  g_folder = -1;
  armed_ = false;
}

}  // namespace quoplem
