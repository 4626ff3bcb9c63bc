#include "platform/terminal/restore.h"

#include <termios.h>

#include "platform/syscalls.h"
#include "platform/terminal/encoding.h"

namespace quoplem::terminal_detail {

void leave(TerminalState& t, bool stopping) {
  const int phase = t.phase;
  if (phase == kFree || (stopping && phase == kLent)) return;
  if (phase == kOwn) {
    t.out->write_for_signal();  // the cells made before the signal, so that the screen is the model
    char buffer[kRestoreBytes];
    Sink s(buffer);
    put_restore(s, t, t.model->position());
    xwrite_all(t.fd, s.data(), s.size());
  }
  tcsetattr(t.fd, TCSANOW, &t.user);
  if (stopping) t.away = 1;
  t.phase = kFree;
}

signals::Verdict on_signal(int signal, const siginfo_t* info, void* state) {
  auto& t = *static_cast<TerminalState*>(state);
  if (t.child_keys && (signal == SIGINT || signal == SIGQUIT) && info != nullptr &&
      info->si_code == SI_KERNEL) {
    return signals::Verdict::kIgnore;
  }
  leave(t, signal == SIGTSTP);
  return signals::Verdict::kGoOn;
}

}  // namespace quoplem::terminal_detail
