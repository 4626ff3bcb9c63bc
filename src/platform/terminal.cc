#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/cp437.h"
#include "platform/key_decoder.h"

namespace quoplem {

bool fd_is_console(int fd) {
  if (!isatty(fd)) return false;
  pid_t session = tcgetsid(fd);
  return session >= 0 && session == getsid(0);
}

namespace {

// ---------------------------------------------------------------------------------
// Formatting without allocation: the signal handlers use the same code as the rest.

class Sink {
 public:
  explicit Sink(char* buffer) : begin_(buffer), end_(buffer) {}
  void put(char c) { *end_++ = c; }
  void put(std::string_view s) {
    for (char c : s) *end_++ = c;
  }
  void number(int n) {
    char digits[12];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0 && k < 12);
    while (k > 0) put(digits[--k]);
  }
  const char* data() const { return begin_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }

 private:
  char* begin_;
  char* end_;
};

// Longest CUP with 5-digit numbers, longest SGR, longest glyph.
constexpr std::size_t kCupBytes = 14, kSgrBytes = 14, kGlyphBytes = 3;

// The glyph table, taken by the constructor before any handler can run.
const cp437::Utf8Glyphs* g_glyphs = nullptr;

void put_glyph(Sink& s, unsigned char b) {
  for (unsigned char k = 0; k < g_glyphs->size[b]; ++k) s.put(g_glyphs->bytes[b][k]);
}

void put_cup(Sink& s, int row, int column) {
  s.put("\033[");  // CUP: cursor to row;column
  s.number(row);
  s.put(';');
  s.number(column);
  s.put('H');
}

std::size_t cell_index(int row, int column, int width) {
  return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(column - 1);
}

// PC colour order has blue in bit 0 and red in bit 2; ANSI the other way round.
int ansi(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

Colour normal(Colour c) {
  return Colour{static_cast<std::uint8_t>(c.foreground & 31),
                static_cast<std::uint8_t>(c.background & 15)};
}

// An explicit pair always, so that black is black and not the user's default.
void put_sgr(Sink& s, Colour c) {
  const int fg = c.foreground & 15, bg = c.background & 15;
  s.put("\033[0;");  // SGR: reset, then blink, foreground, background
  if (c.foreground >= 16) s.put("5;");
  s.number((fg >= 8 ? 90 : 30) + ansi(fg & 7));
  s.put(';');
  s.number((bg >= 8 ? 100 : 40) + ansi(bg & 7));
  s.put('m');
}

// A mirror cell: byte, colour, and whether the program ever wrote it.
constexpr std::uint32_t kKnown = 1u << 20;
std::uint32_t pack_colour(Colour c) {
  return static_cast<std::uint32_t>(c.foreground & 31) |
         (static_cast<std::uint32_t>(c.background & 15) << 5);
}
Colour unpack_colour(std::uint32_t v) {
  return Colour{static_cast<std::uint8_t>(v & 31), static_cast<std::uint8_t>((v >> 5) & 15)};
}
std::uint32_t pack_cell(unsigned char b, Colour c) { return kKnown | b | (pack_colour(c) << 8); }

void put_setup(Sink& s, int height) {
  s.put("\033[?25l");  // DECTCEM: cursor hidden
  s.put("\033[?7l");   // DECAWM: autowrap off
  if (height >= 3) {
    s.put("\033[1;");  // DECSTBM: rows 1 to height - 1 scroll, the last row stays
    s.number(height - 1);
    s.put('r');
  }
}

// The ordinary terminal with the cursor shown at `at`. At column width + 1 the row's
// last cell is written again with autowrap on, which leaves the terminal in pending
// wrap as the program's own model has it.
void put_restore(Sink& s, Position at, int width, const std::atomic<std::uint32_t>* cells) {
  s.put("\033[r");    // DECSTBM: the whole screen scrolls (homes the cursor)
  s.put("\033[?7h");  // DECAWM: autowrap on
  const bool pending = at.column > width && cells != nullptr;
  if (pending) {
    put_cup(s, at.row, width);
    std::uint32_t cell = cells[cell_index(at.row, width, width)].load(std::memory_order_relaxed);
    if (cell & kKnown) {
      put_sgr(s, unpack_colour(cell >> 8));
      put_glyph(s, static_cast<unsigned char>(cell & 0xFF));
    } else {
      s.put("\033[0m ");  // SGR: default pen, and a blank
    }
  }
  s.put("\033[0m");  // SGR: default pen
  if (!pending) put_cup(s, at.row, at.column > width ? width : at.column);
  s.put("\033[?25h");  // DECTCEM: cursor shown
}
constexpr std::size_t kRestoreBytes =
    3 + 5 + kCupBytes + kSgrBytes + kGlyphBytes + 4 + kCupBytes + 6;

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

termios make_raw(const termios& user) {
  termios t = user;
  t.c_lflag &=
      ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);  // Ctrl-C etc. arrive as bytes
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);  // Enter stays 13
  t.c_cc[VMIN] = 0;  // read() returns at once
  t.c_cc[VTIME] = 0;
  return t;  // c_oflag untouched: "\n" still goes out as "\r\n"
}

// ---------------------------------------------------------------------------------
// What the signal handlers see of the Terminal that has taken over.

struct Live {
  int fd = -1;
  int width = 80;
  int height = 25;
  termios user{};
  termios raw{};
  volatile sig_atomic_t in_force = 0;  // the program's settings are on: a restore is due
  volatile sig_atomic_t away = 0;      // stopped, and not yet back in the foreground
  // Where output stood last (column width + 1: pending wrap).
  volatile sig_atomic_t out_row = 1;
  volatile sig_atomic_t out_column = 1;
  // The terminal after the last flush: cursor (row 0: unknown) and pen (-1: unknown).
  volatile sig_atomic_t flushed_row = 0;
  volatile sig_atomic_t flushed_column = 0;
  volatile sig_atomic_t flushed_pen = -1;
  const std::atomic<std::uint32_t>* cells = nullptr;
  char* paint = nullptr;
};
Live g;

// Async-signal-safe and idempotent: write() and tcsetattr() only.
void leave() {
  if (g.fd < 0 || !g.in_force) return;
  char buffer[kRestoreBytes];
  Sink s(buffer);
  put_restore(s, Position{g.out_row, g.out_column}, g.width, g.cells);
  write_all(g.fd, s.data(), s.size());
  tcsetattr(g.fd, TCSANOW, &g.user);
  g.in_force = 0;
}

std::size_t paint_bytes(int width, int height) {
  auto cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return 64 + static_cast<std::size_t>(height) * kCupBytes + cells * (kSgrBytes + kGlyphBytes) +
         kCupBytes + kSgrBytes;
}

// Back from a stop: only in the foreground (a background tcsetattr would stop us
// again with SIGTTOU); SIGCONT after a later `fg` comes here once more.
void come_back() {
  if (!g.away || g.fd < 0 || g.paint == nullptr) return;
  if (tcgetpgrp(g.fd) != getpgrp()) return;
  tcsetattr(g.fd, TCSANOW, &g.raw);
  Sink s(g.paint);
  put_setup(s, g.height);
  // The shell wrote over the screen while the program was stopped.
  long pen = -2;  // -2: none sent, -1: the default pen
  for (int r = 1; r <= g.height; ++r) {
    put_cup(s, r, 1);
    for (int c = 1; c <= g.width; ++c) {
      std::uint32_t cell = g.cells[cell_index(r, c, g.width)].load(std::memory_order_relaxed);
      if (!(cell & kKnown)) {
        if (pen != -1) s.put("\033[0m");  // SGR: default pen for cells never written
        pen = -1;
        s.put(' ');
        continue;
      }
      auto colour = static_cast<long>((cell >> 8) & 0x3FF);
      if (pen != colour) put_sgr(s, unpack_colour(static_cast<std::uint32_t>(colour)));
      pen = colour;
      put_glyph(s, static_cast<unsigned char>(cell & 0xFF));
    }
  }
  // Leave the terminal as the last flush did: pending output was built on that.
  if (g.flushed_row > 0) put_cup(s, g.flushed_row, g.flushed_column);
  if (g.flushed_pen >= 0 && g.flushed_pen != pen) {
    put_sgr(s, unpack_colour(static_cast<std::uint32_t>(g.flushed_pen)));
  }
  write_all(g.fd, s.data(), s.size());
  g.away = 0;
  g.in_force = 1;
}

void set_disposition(int sig, void (*handler)(int), int flags) {
  struct sigaction a {};
  a.sa_handler = handler;
  a.sa_flags = flags;
  sigemptyset(&a.sa_mask);
  sigaddset(&a.sa_mask, SIGTSTP);
  sigaddset(&a.sa_mask, SIGCONT);
  sigaction(sig, &a, nullptr);
}

void unblock(int sig) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
}

// Restore, then end by the same signal with its default action.
void on_fatal(int sig) {
  leave();
  set_disposition(sig, SIG_DFL, 0);
  unblock(sig);
  raise(sig);
}

void on_continue(int) {
  int saved = errno;
  come_back();
  errno = saved;
}

void on_stop(int) {
  int saved = errno;
  const bool ours = g.in_force;
  leave();
  if (ours) g.away = 1;
  set_disposition(SIGTSTP, SIG_DFL, 0);
  unblock(SIGTSTP);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTSTP);
  sigprocmask(SIG_BLOCK, &s, nullptr);
  set_disposition(SIGTSTP, on_stop, SA_RESTART);
  come_back();
  errno = saved;
}

enum class Role { kEnd, kCrash, kStop, kContinue, kIgnore };
struct Watched {
  int sig;
  Role role;
  struct sigaction before;
};
std::array<Watched, 12> g_watched = {{
    {SIGTERM, Role::kEnd, {}},
    {SIGHUP, Role::kEnd, {}},
    {SIGINT, Role::kEnd, {}},
    {SIGQUIT, Role::kEnd, {}},
    {SIGSEGV, Role::kCrash, {}},
    {SIGBUS, Role::kCrash, {}},
    {SIGFPE, Role::kCrash, {}},
    {SIGILL, Role::kCrash, {}},
    {SIGABRT, Role::kCrash, {}},
    {SIGTSTP, Role::kStop, {}},
    {SIGCONT, Role::kContinue, {}},
    {SIGPIPE, Role::kIgnore, {}},
}};

Watched& watched(int sig) {
  for (Watched& w : g_watched) {
    if (w.sig == sig) return w;
  }
  std::abort();
}

bool ignored_before(const Watched& w) {
  return !(w.before.sa_flags & SA_SIGINFO) && w.before.sa_handler == SIG_IGN;
}

// A signal the user's environment ignored (nohup, a background job) stays ignored.
void own(const Watched& w) {
  switch (w.role) {
    case Role::kEnd:
      if (!ignored_before(w)) set_disposition(w.sig, on_fatal, 0);
      break;
    case Role::kCrash:
      // A fault inside the handler then ends the process at once.
      set_disposition(w.sig, on_fatal, static_cast<int>(SA_RESETHAND | SA_NODEFER));
      break;
    case Role::kStop:
      if (!ignored_before(w)) set_disposition(w.sig, on_stop, SA_RESTART);
      break;
    case Role::kContinue:
      set_disposition(w.sig, on_continue, SA_RESTART);
      break;
    case Role::kIgnore:
      set_disposition(w.sig, SIG_IGN, 0);
      break;
  }
}

void own_all() {
  for (Watched& w : g_watched) {
    sigaction(w.sig, nullptr, &w.before);
    own(w);
  }
}

void release_all() {
  for (Watched& w : g_watched) sigaction(w.sig, &w.before, nullptr);
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  leave();
  if (g_previous_terminate != nullptr) g_previous_terminate();  // its message, then abort
  std::abort();
}

void leave_at_exit() { leave(); }

int size_from_environment(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  long n = 0;
  for (const char* p = v; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || n > 9999) return fallback;
    n = n * 10 + (*p - '0');
  }
  return n >= 1 && n <= 9999 ? static_cast<int>(n) : fallback;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// "ESC [ ? digits/; c": the DA1 answer that ends the position query.
bool find_device_answer(std::string_view s, std::size_t* begin, std::size_t* end) {
  for (std::size_t i = s.find("\033[?"); i != s.npos; i = s.find("\033[?", i + 1)) {
    std::size_t k = i + 3;
    while (k < s.size() && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';')) ++k;
    if (k < s.size() && s[k] == 'c') {
      *begin = i;
      *end = k + 1;
      return true;
    }
  }
  return false;
}

// The last "ESC [ row ; column R" in `s`.
bool find_last_position_answer(std::string_view s, std::size_t* begin, std::size_t* end,
                               Position* at) {
  bool found = false;
  for (std::size_t i = s.find("\033["); i != s.npos; i = s.find("\033[", i + 1)) {
    std::size_t k = i + 2;
    int numbers[2] = {0, 0};
    bool ok = true;
    for (int n = 0; n < 2 && ok; ++n) {
      std::size_t first = k;
      while (k < s.size() && s[k] >= '0' && s[k] <= '9' && k - first < 6) {
        numbers[n] = numbers[n] * 10 + (s[k] - '0');
        ++k;
      }
      ok = k > first && k < s.size() && s[k] == (n == 0 ? ';' : 'R');
      ++k;
    }
    if (ok) {
      *begin = i;
      *end = k;
      *at = Position{numbers[0], numbers[1]};
      found = true;
    }
  }
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------------

Terminal::Terminal() {
  g_glyphs = &cp437::utf8_glyphs();
  fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return;  // no controlling terminal (ENXIO)
  termios t;
  if (tcgetattr(fd_, &t) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) != 0) ws = winsize{};
  width_ = ws.ws_col > 0 ? ws.ws_col : size_from_environment("COLUMNS", 80);
  height_ = ws.ws_row > 0 ? ws.ws_row : size_from_environment("LINES", 25);
  cells_ = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(width_) *
                                                          static_cast<std::size_t>(height_));
  paint_ = std::make_unique<char[]>(paint_bytes(width_, height_));
}

Terminal::~Terminal() {
  if (taken_) give_back(Position{g.out_row, g.out_column});
  if (fd_ >= 0) ::close(fd_);
}

Position Terminal::take_over() {
  if (fd_ < 0 || g.fd >= 0) return Position{1, 1};
  if (tcgetattr(fd_, &g.user) != 0) return Position{1, 1};
  g.raw = make_raw(g.user);
  g.fd = fd_;
  g.width = width_;
  g.height = height_;
  g.cells = cells_.get();
  g.paint = paint_.get();
  g.away = 0;
  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = std::atexit(leave_at_exit) == 0;
  g_previous_terminate = std::set_terminate(on_terminate);
  own_all();
  // TCSANOW keeps type-ahead (TCSAFLUSH would throw it away).
  tcsetattr(fd_, TCSANOW, &g.raw);
  g.in_force = 1;
  taken_ = true;
  Position at = answer_to_position(query_position());
  take_terminal(at);
  return at;
}

Position Terminal::answer_to_position(std::optional<Position> answer) const {
  if (!answer) return Position{height_, 1};
  Position p = *answer;
  p.row = p.row < 1 ? 1 : p.row > height_ ? height_ : p.row;
  p.column = p.column < 1 ? 1 : p.column > width_ + 1 ? width_ + 1 : p.column;
  return p;
}

// The setup after a position query: before it, the region would make every answer 1;1.
void Terminal::take_terminal(const Position& at) {
  char buffer[64];
  Sink s(buffer);
  put_setup(s, height_);
  // DECSTBM homed the cursor.
  const int column = at.column > width_ ? width_ : at.column;
  put_cup(s, at.row, column);
  out_.append(s.data(), s.size());
  cursor_ = Position{at.row, column};
  cursor_known_ = at.column <= width_;
  pen_known_ = false;
  g.out_row = at.row;
  g.out_column = at.column;
  g.flushed_row = 0;
  g.flushed_pen = -1;
}

std::optional<Position> Terminal::query_position() {
  static constexpr std::string_view kQuery =
      "\033[6n"  // DSR: report the cursor position
      "\033[c";  // DA1: every terminal answers, so its answer ends the wait
  if (!write_all(fd_, kQuery.data(), kQuery.size())) return std::nullopt;
  std::string got;
  std::size_t answer_begin = 0, answer_end = 0;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!answered) {
    int left = milliseconds_until(deadline);
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) break;
    char buffer[256];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    answered = find_device_answer(got, &answer_begin, &answer_end);
  }
  if (answered) got.erase(answer_begin, answer_end - answer_begin);
  // Keys typed before the query come first; a key that looks like an answer
  // (Shift-F3 is "ESC [ 1 ; 2 R") comes before the real one.
  std::optional<Position> at;
  std::size_t begin = 0, end = 0;
  Position found;
  if (find_last_position_answer(
          std::string_view(got).substr(0, answered ? answer_begin : got.size()), &begin, &end,
          &found)) {
    got.erase(begin, end - begin);
    at = found;
  }
  typed_ += got;
  return at;
}

void Terminal::write_cells(int row, int column, std::string_view bytes, Colour colour) {
  if (fd_ < 0 || row < 1 || row > height_ || column < 1 || column > width_) return;
  bytes = bytes.substr(0, static_cast<std::size_t>(width_) - static_cast<std::size_t>(column) + 1);
  if (bytes.empty()) return;
  colour = normal(colour);
  char buffer[kCupBytes + kSgrBytes];
  Sink s(buffer);
  if (!cursor_known_ || cursor_ != Position{row, column}) put_cup(s, row, column);
  if (!pen_known_ || pen_ != colour) put_sgr(s, colour);
  out_.append(s.data(), s.size());
  pen_ = colour;
  pen_known_ = true;
  std::size_t i = cell_index(row, column, width_);
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out_.append(g_glyphs->bytes[b].data(), g_glyphs->size[b]);
    cells_[i++].store(pack_cell(b, colour), std::memory_order_relaxed);
  }
  const int end = column + static_cast<int>(bytes.size());
  // Autowrap is off: the cursor stays on the last column, and terminals then differ
  // (one drops the next character, another overwrites). Send a CUP next time.
  cursor_known_ = end <= width_;
  cursor_ = Position{row, end};
  g.out_row = row;
  g.out_column = end;
}

void Terminal::clear(Colour colour) {
  if (fd_ < 0) return;
  colour = normal(colour);
  char buffer[kSgrBytes];
  Sink s(buffer);
  if (!pen_known_ || pen_ != colour) put_sgr(s, colour);
  out_.append(s.data(), s.size());
  pen_ = colour;
  pen_known_ = true;
  out_ += "\033[2J";  // ED 2: every row, the last one too, in the pen's background
  const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  for (std::size_t i = 0; i < count; ++i)
    cells_[i].store(pack_cell(' ', colour), std::memory_order_relaxed);
  g.out_row = 1;
  g.out_column = 1;
}

void Terminal::scroll_up(int bottom, Colour colour) {
  if (fd_ < 0 || bottom < 1 || bottom > height_) return;
  colour = normal(colour);
  const auto w = static_cast<std::size_t>(width_);
  for (std::size_t i = 0; i + w < static_cast<std::size_t>(bottom) * w; ++i) {
    cells_[i].store(cells_[i + w].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  for (std::size_t i = static_cast<std::size_t>(bottom - 1) * w;
       i < static_cast<std::size_t>(bottom) * w; ++i) {
    cells_[i].store(pack_cell(' ', colour), std::memory_order_relaxed);
  }
  char buffer[3 * kCupBytes + kSgrBytes + 8];
  Sink s(buffer);
  if (!pen_known_ || pen_ != colour) put_sgr(s, colour);
  pen_ = colour;
  pen_known_ = true;
  const Position start{bottom, 1};
  if (bottom == 1) {
    // A region needs two rows: blank the one row instead.
    if (!cursor_known_ || cursor_ != start) put_cup(s, 1, 1);
    s.put("\033[2K");  // EL 2: the whole row, in the pen's background
  } else {
    const bool window = height_ >= 3 ? bottom == height_ - 1 : bottom == height_;
    if (!window) {
      s.put("\033[1;");  // DECSTBM: a region for this scroll only (homes the cursor)
      s.number(bottom);
      s.put('r');
      cursor_ = Position{1, 1};
      cursor_known_ = true;
    }
    if (!cursor_known_ || cursor_ != start) put_cup(s, bottom, 1);
    s.put("\033D");  // IND: at the region's foot, the region moves up one row
    if (!window) {
      if (height_ >= 3) {
        s.put("\033[1;");  // DECSTBM: the text window again (homes the cursor)
        s.number(height_ - 1);
        s.put('r');
      } else {
        s.put("\033[r");  // DECSTBM: the whole screen again (homes the cursor)
      }
    }
  }
  out_.append(s.data(), s.size());
  const bool homed = bottom != 1 && !(height_ >= 3 ? bottom == height_ - 1 : bottom == height_);
  cursor_ = homed ? Position{1, 1} : start;
  cursor_known_ = true;
  g.out_row = bottom;
  g.out_column = 1;
}

void Terminal::bell() {
  if (fd_ < 0) return;
  out_ += '\a';  // BEL
}

void Terminal::flush() {
  if (fd_ < 0 || out_.empty()) {
    out_.clear();
    return;
  }
  // A repaint after a stop must not land inside this write.
  sigset_t block, before;
  sigemptyset(&block);
  sigaddset(&block, SIGTSTP);
  sigaddset(&block, SIGCONT);
  sigprocmask(SIG_BLOCK, &block, &before);
  if (taken_ && g.away) {
    // Stopped and continued in the background: the repaint on return shows the cells.
    cursor_known_ = false;
    pen_known_ = false;
    g.flushed_row = 0;
    g.flushed_pen = -1;
  } else {
    write_all(fd_, out_.data(), out_.size());
    if (taken_) {
      g.flushed_row = cursor_known_ ? cursor_.row : 0;
      g.flushed_column = cursor_.column;
      g.flushed_pen = pen_known_ ? static_cast<sig_atomic_t>(pack_colour(pen_)) : -1;
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  out_.clear();
}

void Terminal::append_restore(Position at) {
  char buffer[kRestoreBytes];
  Sink s(buffer);
  put_restore(s, at, width_, cells_.get());
  out_.append(s.data(), s.size());
  cursor_known_ = false;
  pen_known_ = false;
}

namespace {
Position clamp(Position at, int width, int height) {
  at.row = at.row < 1 ? 1 : at.row > height ? height : at.row;
  at.column = at.column < 1 ? 1 : at.column > width + 1 ? width + 1 : at.column;
  return at;
}
}  // namespace

void Terminal::hand_over(Position at) {
  if (fd_ < 0 || !taken_ || !g.in_force) return;
  at = clamp(at, width_, height_);
  // Ctrl-C and Ctrl-\ belong to the child now; ignore them before ISIG comes back.
  set_disposition(SIGINT, SIG_IGN, 0);
  set_disposition(SIGQUIT, SIG_IGN, 0);
  // Ctrl-Z stops us together with the child, with no raw re-entry on the way back.
  if (!ignored_before(watched(SIGTSTP))) set_disposition(SIGTSTP, SIG_DFL, 0);
  g.out_row = at.row;
  g.out_column = at.column;
  append_restore(at);
  flush();
  tcsetattr(fd_, TCSANOW, &g.user);
  g.in_force = 0;
  handed_pending_.reset();
  if (at.column > width_) handed_pending_ = at;
}

Position Terminal::take_back() {
  if (fd_ < 0 || !taken_) return Position{1, 1};
  if (g.in_force) return Position{g.out_row, g.out_column};  // never handed over
  // Whatever the child left is the user's setting from now on.
  tcgetattr(fd_, &g.user);
  g.raw = make_raw(g.user);
  tcsetattr(fd_, TCSANOW, &g.raw);
  g.in_force = 1;
  own(watched(SIGINT));
  own(watched(SIGQUIT));
  own(watched(SIGTSTP));
  std::optional<Position> answer = query_position();
  Position at = answer_to_position(answer);
  // A terminal that reports a pending wrap as the last column, where the wrap was
  // handed over pending and the child wrote nothing.
  if (handed_pending_ && answer && *answer == Position{handed_pending_->row, width_})
    at = *handed_pending_;
  handed_pending_.reset();
  take_terminal(at);
  return at;
}

void Terminal::give_back(Position at) {
  if (fd_ < 0 || !taken_) return;
  at = clamp(at, width_, height_);
  g.out_row = at.row;
  g.out_column = at.column;
  append_restore(at);
  flush();
  tcsetattr(fd_, TCSANOW, &g.user);
  g.in_force = 0;
  release_all();
  std::set_terminate(g_previous_terminate);
  g_previous_terminate = nullptr;
  g.fd = -1;
  g.cells = nullptr;
  g.paint = nullptr;
  taken_ = false;
  handed_pending_.reset();
}

// ---------------------------------------------------------------------------------
// Keyboard

bool Terminal::read_available() {
  for (int reads = 0; reads < 64; ++reads) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0;
    if (!(p.revents & POLLIN)) {
      gone_ = true;  // hang-up or error
      return false;
    }
    char buffer[256];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      gone_ = true;
      return false;
    }
    typed_.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool Terminal::wait_readable(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms < 0 ? -1 : milliseconds_until(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// One keystroke: a sequence already begun may take up to about 50 ms to finish.
std::optional<std::string> Terminal::take_one() {
  read_available();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  for (;;) {
    if (std::optional<std::string> k = take_keystroke(&typed_, false)) return k;
    if (typed_.empty()) return std::nullopt;
    int left = milliseconds_until(deadline);
    if (left <= 0 || !wait_readable(left) || !read_available())
      return take_keystroke(&typed_, true);
  }
}

std::string Terminal::poll() {
  if (fd_ < 0) return "";
  std::optional<std::string> k = take_one();
  return k ? *k : "";
}

void Terminal::discard_typed() {
  if (fd_ < 0) return;
  tcflush(fd_, TCIFLUSH);
  typed_.clear();
}

void Terminal::wait_key() {
  if (fd_ < 0) return;
  for (;;) {
    if (take_one()) return;
    if (gone_) return;
    wait_readable(-1);
  }
}

}  // namespace quoplem
