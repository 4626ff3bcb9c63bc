// Drives the real Terminal on the terminal it runs in, step by step, for
// terminal_test.cc: `terminal_probe DIR` runs the steps of DIR/script, one per line,
// and leaves its results as files in DIR (each written whole, by rename). It keeps a
// model of the screen as the console does, changes it and tells the terminal.
//
//   take                      take_over(); the position goes to DIR/take as "row,column"
//   write ROW COL FG BG TEXT  cells (TEXT to the line's end; \xHH for any byte), the
//                             position after them
//   clear FG BG | scroll BOTTOM FG BG | bell | flush
//   sync NAME                 flush, create DIR/NAME, wait for DIR/NAME.go (flushing)
//   child ROW COL COMMAND     hand_over at ROW,COL, sh -c COMMAND, take_back (to DIR/back)
//   give ROW COL              give_back at ROW,COL
//   keys N                    poll until N keystrokes gave text; hex to DIR/keys
//   spin                      poll without a pause until a keystroke gives text; DIR/spinning
//                             once many polls have run, then the keystroke's hex to DIR/spin
//   quiet N                   N polls; the poll(2) calls and clock reads of this thread
//                             during them and the keystrokes seen, to DIR/quiet
//   waitkey                   wait_key
//   controlling | size        is_controlling_terminal of 0, 1, 2 | the size, to
//                             DIR/controlling | DIR/size
//   exit N | throw | crash    the other ways out: exit(), an uncaught exception, SIGSEGV
//   own-group                 a process group of its own in the foreground, as a
//                             job-control shell starts a program
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/screen_model.h"
#include "platform/signals.h"
#include "platform/terminal/kind.h"
#include "platform/terminal/terminal.h"

// Counted where the Terminal's poll would make them: on the main thread, during `quiet`.
namespace {
pid_t g_main_thread = 0;
bool g_counting = false;
long g_poll_calls = 0;
long g_clock_reads = 0;
bool counted() { return g_counting && gettid() == g_main_thread; }
}  // namespace

extern "C" int poll(pollfd* fds, nfds_t count, int timeout_ms) {
  if (counted()) ++g_poll_calls;
  timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
  return ppoll(fds, count, timeout_ms < 0 ? nullptr : &timeout, nullptr);
}

extern "C" int clock_gettime(clockid_t clock, timespec* t) {
  if (counted()) ++g_clock_reads;
  return static_cast<int>(syscall(SYS_clock_gettime, clock, t));
}

namespace {

std::string g_dir;

void record(const std::string& name, const std::string& content) {
  const std::string path = g_dir + "/" + name;
  {
    std::ofstream out(path + ".tmp", std::ios::binary);
    out << content;
  }
  std::rename((path + ".tmp").c_str(), path.c_str());
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void nap() {
  timespec t{0, 2'000'000};
  nanosleep(&t, nullptr);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char byte : s) {
    const auto c = static_cast<unsigned char>(byte);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The rest of `line` after `fields` space-separated words.
std::string rest(const std::string& line, int fields) {
  std::size_t at = 0;
  for (int i = 0; i < fields && at != std::string::npos; ++i) {
    at = line.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : line.substr(at);
}

quoplem::Colour colour(int fg, int bg) {
  return quoplem::Colour{static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg)};
}

std::string position_text(quoplem::Position p) {
  return std::to_string(p.row) + "," + std::to_string(p.column);
}

// As the launcher will: the child gets every disposition the terminal changed back.
void run_child(const std::string& command) {
  pid_t pid = fork();
  if (pid == 0) {
    quoplem::signals::reset_for_exec();
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

__attribute__((no_sanitize("address", "undefined"))) void crash() {
  static volatile std::uintptr_t address = 0;
  *reinterpret_cast<volatile int*>(address) = 1;  // NOLINT(performance-no-int-to-ptr): a real fault
}

}  // namespace

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape): `throw` is a step
  if (argc != 2) {
    std::fprintf(stderr, "usage: terminal_probe DIR\n");
    return 2;
  }
  g_dir = argv[1];
  g_main_thread = gettid();
  quoplem::signals::install(quoplem::signals::Handlers::kAll);
  record("pid", std::to_string(getpid()));
  std::ifstream script(g_dir + "/script");
  quoplem::TerminalKind kind = quoplem::terminal_kind_of_this_process();
  quoplem::Terminal terminal(kind);
  quoplem::ScreenModel model(terminal.width(), terminal.height());
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream in(line);
    std::string step;
    in >> step;
    if (step == "take") {
      const quoplem::Position at = terminal.take_over(model);
      model.set_position(at);
      record("take", position_text(at));
    } else if (step == "write") {
      int row, column, fg, bg;
      in >> row >> column >> fg >> bg;
      std::string text = unescape(rest(line, 5));
      text.resize(std::min(text.size(), static_cast<std::size_t>(model.width() - column + 1)));
      const int count = static_cast<int>(text.size());
      model.put(row, column, text, colour(fg, bg));
      model.set_position(quoplem::Position{row, column + count});
      terminal.cells_changed(row, column, count);
    } else if (step == "clear") {
      int fg, bg;
      in >> fg >> bg;
      model.fill(colour(fg, bg));
      model.set_position(quoplem::Position{1, 1});
      terminal.cleared();
    } else if (step == "scroll") {
      int bottom, fg, bg;
      in >> bottom >> fg >> bg;
      model.scroll_up(bottom, colour(fg, bg));
      model.set_position(quoplem::Position{bottom, 1});
      terminal.scrolled_up(bottom);
    } else if (step == "bell") {
      terminal.bell();
    } else if (step == "flush") {
      terminal.flush();
    } else if (step == "sync") {
      std::string name;
      in >> name;
      terminal.flush();
      record(name, "");
      // Each flush is a write point: a stop and continue meanwhile is caught up with.
      std::string go = g_dir;
      go.append("/").append(name).append(".go");
      while (!exists(go)) {
        nap();
        terminal.flush();
      }
    } else if (step == "child") {
      int row, column;
      in >> row >> column;
      model.set_position(quoplem::Position{row, column});
      terminal.hand_over();
      terminal.flush();
      run_child(rest(line, 3));
      const quoplem::Position back = terminal.take_back();
      model.set_position(back);
      terminal.flush();
      record("back", position_text(back));
    } else if (step == "give") {
      int row, column;
      in >> row >> column;
      model.set_position(quoplem::Position{row, column});
      terminal.give_back();
    } else if (step == "keys") {
      int wanted = 0;
      in >> wanted;
      std::string keys;
      for (int got = 0; got < wanted;) {
        std::string k = terminal.poll();
        if (k.empty()) {
          nap();
          continue;
        }
        keys += (got++ > 0 ? " " : "") + hex(k);
      }
      record("keys", keys);
    } else if (step == "spin") {
      constexpr long long kAnnounceAfter = 100'000, kGiveUpAfter = 100'000'000'000;
      std::string key;
      for (long long polls = 0; key.empty() && polls < kGiveUpAfter; ++polls) {
        if (polls == kAnnounceAfter) record("spinning", "");
        key = terminal.poll();
      }
      record("spin", key.empty() ? "none" : hex(key));
    } else if (step == "quiet") {
      long count = 0, keys = 0;
      in >> count;
      g_poll_calls = g_clock_reads = 0;
      g_counting = true;
      for (long i = 0; i < count; ++i) keys += terminal.poll().empty() ? 0 : 1;
      g_counting = false;
      record("quiet", "poll=" + std::to_string(g_poll_calls) + " clock=" +
                          std::to_string(g_clock_reads) + " keys=" + std::to_string(keys));
    } else if (step == "waitkey") {
      terminal.wait_key();
    } else if (step == "controlling") {
      record("controlling", "0=" + std::to_string(quoplem::is_controlling_terminal(0)) +
                                " 1=" + std::to_string(quoplem::is_controlling_terminal(1)) +
                                " 2=" + std::to_string(quoplem::is_controlling_terminal(2)));
    } else if (step == "size") {
      record("size", std::to_string(terminal.width()) + "x" + std::to_string(terminal.height()));
    } else if (step == "own-group") {
      // Under a shell without job control the probe shares the session leader's group,
      // which is orphaned: the system then discards the stop of SIGTSTP.
      setpgid(0, 0);
      int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      sigset_t ttou, before;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, &before);  // tcsetpgrp from the background
      tcsetpgrp(tty, getpgrp());
      sigprocmask(SIG_SETMASK, &before, nullptr);
      close(tty);
    } else if (step == "exit") {
      int code = 0;
      in >> code;
      std::exit(code);
    } else if (step == "throw") {
      throw std::runtime_error("probe");
    } else if (step == "crash") {
      crash();
    } else if (!step.empty()) {
      std::fprintf(stderr, "terminal_probe: unknown step %s\n", step.c_str());
      return 2;
    }
  }
  return 0;
}
