/*
 * Runs a program in a tmux server of its own and reads back the screen tmux keeps for it. start()
 * makes the session `s`, which the other TmuxScreen calls address, either by a tmux command or by
 * opening the pane's terminal under the name tmux gives. capture() passes the printed pane, colour
 * sequences included, to ScreenCapture::parse(), which turns it into rows of cells. Rows and
 * columns count from 1 throughout, where tmux counts from 0.
 */
#include "support/tmux_screen.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sstream>
#include <utility>

namespace quoplem::test_support {
namespace {

// Applies the parameters of one SGR sequence to the pen.
void apply_sgr(std::string_view params, ScreenCapture::Cell* pen) {
  std::vector<int> values;
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';' || c == ':') {
      values.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  // The last parameter has no separator after it. An empty one counts as 0, so a sequence without
  // parameters still resets the pen.
  values.push_back(any ? value : 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    int v = values[i];
    if (v == 0) {
      *pen = ScreenCapture::Cell{};
    } else if (v == 5) {
      pen->blink = true;
    } else if (v == 25) {
      pen->blink = false;
    } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97) || v == 39) {
      // The SGR number itself is kept as the colour: 30 to 37, 90 to 97 for the bright ones, 39
      // for the default.
      pen->fg = v;
    } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107) || v == 49) {
      pen->bg = v;
    } else if (v == 38 || v == 48) {
      // 38;5;n or 38;2;r;g;b, and the same for the background.
      bool indexed = i + 1 < values.size() && values[i + 1] == 5;
      // 38;5;196 gives 1196, clear of the plain SGR numbers; a colour given as red, green and blue
      // gives 2000 whatever its parts.
      int colour = indexed && i + 2 < values.size() ? 1000 + values[i + 2] : 2000;
      (v == 38 ? pen->fg : pen->bg) = colour;
      // Steps over the colour's own parameters, which would otherwise be read as attributes: the 5
      // in 38;5;196 would turn blinking on.
      i += indexed ? 2 : 4;
    }
  }
}

// tmux ends its answer with a newline, which would spoil a terminal's name passed to open().
std::string without_line_end(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

ScreenCapture ScreenCapture::parse(std::string_view raw, int height) {
  ScreenCapture capture;
  // Sequences change only the pen, and each glyph takes a copy. It carries on from row to row,
  // since an attribute holds until the next sequence changes it.
  Cell pen;
  std::vector<Cell> row;
  std::size_t i = 0;
  while (i < raw.size()) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\n') {
      capture.rows_.push_back(std::move(row));
      row.clear();
      ++i;
    } else if (c == 0x1b && i + 1 < raw.size() && raw[i + 1] == '[') {
      // The sequence runs to its first byte from 0x40 to 0x7e, and only those ending in 'm' have
      // an effect. One cut off by the end of the text puts i past the end, which stops the loop.
      std::size_t j = i + 2;
      while (j < raw.size() && (static_cast<unsigned char>(raw[j]) < 0x40 ||
                                static_cast<unsigned char>(raw[j]) > 0x7e)) {
        ++j;
      }
      if (j < raw.size() && raw[j] == 'm') apply_sgr(raw.substr(i + 2, j - i - 2), &pen);
      i = j + 1;
    } else {
      // The first byte of a UTF-8 character tells its length, so 0xe2 takes three bytes into one
      // cell. A stray continuation byte takes a cell alone.
      std::size_t length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      Cell cell = pen;
      cell.glyph = std::string(raw.substr(i, length));
      row.push_back(std::move(cell));
      i += length;
    }
  }
  // A last row without a newline counts too. Empty rows then fill up to `height`; rows beyond it
  // are kept.
  if (!row.empty()) capture.rows_.push_back(std::move(row));
  while (capture.height() < height) capture.rows_.emplace_back();
  return capture;
}

std::string ScreenCapture::text(int row) const {
  if (row < 1 || row > height()) return {};
  std::string text;
  for (const Cell& cell : rows_[static_cast<std::size_t>(row - 1)]) text += cell.glyph;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> ScreenCapture::texts() const {
  std::vector<std::string> texts;
  for (int row = 1; row <= height(); ++row) texts.push_back(text(row));
  return texts;
}

const ScreenCapture::Cell& ScreenCapture::cell(int row, int column) const {
  // Static, because a reference to it is returned. Its empty glyph tells it from a blank, as
  // parse() gives each cell at least one byte.
  static const Cell kLeftOut{"", 0, 0, false};
  if (row < 1 || row > height() || column < 1) return kLeftOut;
  const std::vector<Cell>& cells = rows_[static_cast<std::size_t>(row - 1)];
  return column <= static_cast<int>(cells.size()) ? cells[static_cast<std::size_t>(column - 1)]
                                                  : kLeftOut;
}

std::set<int> ScreenCapture::foregrounds(int row) const {
  std::set<int> colours;
  if (row < 1 || row > height()) return colours;
  for (const Cell& cell : rows_[static_cast<std::size_t>(row - 1)]) {
    // The foreground of a blank cannot be seen, so it is left out.
    if (cell.glyph != " ") colours.insert(cell.fg);
  }
  return colours;
}

std::string ScreenCapture::dump() const {
  std::ostringstream out;
  for (int row = 1; row <= height(); ++row) {
    // A row comes out as " 3 [37,1196] |text|", with the colours in rising order.
    out << (row < 10 ? " " : "") << row << " [";
    const char* separator = "";
    for (int fg : foregrounds(row)) {
      out << separator << fg;
      separator = ",";
    }
    out << "] |" << text(row) << "|\n";
  }
  return out.str();
}

TmuxScreen::TmuxScreen(int width, int height, std::string socket_path)
    : width_(width), height_(height), socket_(std::move(socket_path)) {}

TmuxScreen::~TmuxScreen() {
  // Without a start there is no server to end.
  if (!started_) return;
  tmux({"kill-server"});
  // A socket name is only free again once the server has really gone.
  wait_until([&] { return tmux({"has-session"}).status != 0; }, 5s);
}

bool TmuxScreen::resize(int width, int height) {
  if (tmux({"resize-window", "-t", "s", "-x", std::to_string(width), "-y", std::to_string(height)})
          .status != 0) {
    return false;
  }
  // Changed only once tmux has agreed, because capture() fills up to height_ rows.
  width_ = width;
  height_ = height;
  return true;
}

RunResult TmuxScreen::tmux(const std::vector<std::string>& args) const {
  // The socket keeps this server apart from one the user runs, and /dev/null keeps the user's
  // configuration out.
  std::vector<std::string> argv{"tmux", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

bool TmuxScreen::start(const std::vector<std::string>& command, const std::string& bell_mark) {
  // Set before tmux is run, so that the destructor also clears up after a start that failed
  // halfway.
  started_ = true;
  std::vector<std::string> args{"new-session",           "-d", "-x", std::to_string(width_), "-y",
                                std::to_string(height_), "-s", "s"};
  args.insert(args.end(), command.begin(), command.end());
  // The lone ";" begins a second tmux command in the same run, so the hook is set along with the
  // session. The path stands unquoted in the shell command and must hold no blanks or quotes.
  if (!bell_mark.empty()) {
    args.insert(args.end(),
                {";", "set-hook", "-g", "alert-bell", "run-shell 'touch " + bell_mark + "'"});
  }
  return tmux(args).status == 0;
}

ScreenCapture TmuxScreen::capture() const {
  // -p prints the pane to standard output and -e keeps the colour sequences.
  return ScreenCapture::parse(tmux({"capture-pane", "-p", "-e", "-t", "s"}).out, height_);
}

std::string TmuxScreen::display(const std::string& format) const {
  return without_line_end(tmux({"display", "-p", "-t", "s", format}).out);
}

PaneState TmuxScreen::state() const {
  PaneState state;
  std::istringstream in(
      display("#{cursor_y} #{cursor_x} #{cursor_flag} #{wrap_flag} #{scroll_region_upper} "
              "#{scroll_region_lower}"));
  int y = -1, x = -1, visible = 0, wrap = 0, top = -1, bottom = -1;
  // All six numbers or none: without a full answer the state keeps its defaults. "0 0 1 1 0 23"
  // becomes cursor 1,1, visible, wrapping, region 1 to 24.
  if (!(in >> y >> x >> visible >> wrap >> top >> bottom)) return state;
  state.cursor_row = y + 1;
  state.cursor_column = x + 1;
  state.cursor_visible = visible == 1;
  state.autowrap = wrap == 1;
  state.region_top = top + 1;
  state.region_bottom = bottom + 1;
  return state;
}

termios TmuxScreen::settings() const {
  termios settings{};
  // O_NOCTTY keeps the pane's terminal from becoming this process's own. When anything fails, the
  // settings come back all zero.
  int fd = open(display("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    if (tcgetattr(fd, &settings) != 0) settings = termios{};
    close(fd);
  }
  return settings;
}

void TmuxScreen::send_keys(const std::vector<std::string>& keys) const {
  // One run of tmux for each key, so the keys arrive apart; send_keys_together() puts them all
  // into one command.
  for (const std::string& key : keys) tmux({"send-keys", "-t", "s", key});
}

void TmuxScreen::send_keys_together(const std::vector<std::string>& keys) const {
  std::vector<std::string> args{"send-keys", "-t", "s"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void TmuxScreen::send_text(const std::string& text) const {
  // With -l the text is typed letter by letter, so "Enter" is five letters and not the key.
  tmux({"send-keys", "-t", "s", "-l", text});
}

void TmuxScreen::send_bytes(std::string_view bytes) const {
  std::vector<std::string> args{"send-keys", "-t", "s", "-H"};
  for (char b : bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    // A char may be negative, which would index outside kHex. Byte 0x1b becomes "1b".
    const auto byte = static_cast<unsigned char>(b);
    args.push_back({kHex[byte >> 4], kHex[byte & 15]});
  }
  tmux(args);
}

void TmuxScreen::write_to_terminal(std::string_view bytes) const {
  int fd = open(display("#{pane_tty}").c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // Writing to the terminal is output, not typing: tmux draws the bytes as if the program in the
  // pane had written them.
  ssize_t written = write(fd, bytes.data(), bytes.size());
  (void)written;  // a short write shows as a screen the test does not expect
  close(fd);
}

bool TmuxScreen::hold_output(bool held) const {
  int fd = open(display("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // While output is held, a program's writes pile up in the terminal and then block, until a call
  // with false lets them go on.
  const bool done = tcflow(fd, held ? TCOOFF : TCOON) == 0;
  close(fd);
  return done;
}

int TmuxScreen::input_waiting() const {
  int fd = open(display("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // -1 means it could not be found out, which a caller must keep apart from 0, nothing waiting.
  int waiting = -1;
  if (ioctl(fd, FIONREAD, &waiting) != 0) waiting = -1;
  close(fd);
  return waiting;
}

bool TmuxScreen::wait_for_text(const std::string& needle,
                               std::chrono::steady_clock::duration deadline) const {
  // Each try takes a new capture. The needle must fit within one row, and blanks at the end of a
  // row are already gone.
  return wait_until(
      [&] {
        for (const std::string& row : capture().texts()) {
          if (row.find(needle) != std::string::npos) return true;
        }
        return false;
      },
      deadline);
}

}  // namespace quoplem::test_support
