#include "platform/terminal/restore.h"

#include <termios.h>
#include <unistd.h>

#include "platform/syscalls.h"
#include "platform/terminal/sequence_encoder.h"

namespace quoplem::terminal_detail {

void leave(TerminalState& t, bool stopping) {
  const int phase = t.phase;
  if (phase == kFree || (stopping && phase == kLent)) return;
  // Never stopped by SIGTTOU on the way out: a stop inside the stop would raise the stop
  // again after the continue, and nobody would continue that one.
  sigset_t ttou;
  sigset_t before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  if (phase == kOwn) {
    t.out->write_for_signal();  // the cells made before the signal, so that the screen is the model
    char buffer[kRestoreBytes];
    Sink s(buffer);
    put_restore(s, t, t.model->position());
    xwrite_all(t.fd, s.data(), s.size());
  }
  // Another member of the job may have stopped first, and the shell taken the terminal
  // with settings of its own: those stay. A continue in the foreground takes it again.
  const pid_t foreground = tcgetpgrp(t.fd);
  if (foreground < 0 || foreground == getpgrp()) tcsetattr(t.fd, TCSANOW, &t.user);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (stopping) t.away = 1;
  t.phase = kFree;
}

signals::Verdict on_signal(int signal, const siginfo_t*, void* state) {
  leave(*static_cast<TerminalState*>(state), signal == SIGTSTP);
  return signals::Verdict::kGoOn;
}

signals::Verdict on_lent_key(int signal, const siginfo_t* info, void* state) {
  if ((signal != SIGINT && signal != SIGQUIT) || info == nullptr || info->si_code != SI_KERNEL) {
    return signals::Verdict::kGoOn;
  }
  auto& t = *static_cast<TerminalState*>(state);
  if (t.lent_key == 0) t.lent_key = signal;
  return signals::Verdict::kIgnore;
}

}  // namespace quoplem::terminal_detail
