#include "platform/terminal/key_decoder.h"

#include <array>
#include <vector>

#include "platform/cp437.h"

namespace quoplem {
namespace {

constexpr unsigned char kEsc = 0x1B;

// PC scan codes of one key: plain, with Shift, with Ctrl, with Alt. 0 = the PC has
// none, which the kept list drops.
struct Scans {
  unsigned char plain, shift, ctrl, alt;
};

// The grey keys ignore Shift on a PC.
constexpr Scans kUp{0x48, 0x48, 0x8D, 0x98};
constexpr Scans kDown{0x50, 0x50, 0x91, 0xA0};
constexpr Scans kRight{0x4D, 0x4D, 0x74, 0x9D};
constexpr Scans kLeft{0x4B, 0x4B, 0x73, 0x9B};
constexpr Scans kHome{0x47, 0x47, 0x77, 0x97};
constexpr Scans kEnd{0x4F, 0x4F, 0x75, 0x9F};
constexpr Scans kPageUp{0x49, 0x49, 0x84, 0x99};
constexpr Scans kPageDown{0x51, 0x51, 0x76, 0xA1};
constexpr Scans kInsert{0x52, 0x52, 0x92, 0xA2};
constexpr Scans kDelete{0x53, 0x53, 0x93, 0xA3};
constexpr Scans kCentre{0x4C, 0x4C, 0x8F, 0};  // keypad 5
constexpr Scans kBackTab{0x0F, 0x0F, 0x94, 0xA5};
constexpr std::array<Scans, 12> kFunction = {{
    {0x3B, 0x54, 0x5E, 0x68},
    {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E},
    {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71},
    {0x85, 0x87, 0x89, 0x8B},
    {0x86, 0x88, 0x8A, 0x8C},
}};

constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

// The extended keys the poll keeps; every other scan code is taken out with no text.
bool kept(unsigned char scan) {
  return scan == 0x03 || scan == 0x0F || (scan >= 0x10 && scan <= 0x19) ||
         (scan >= 0x1E && scan <= 0x26) || (scan >= 0x2C && scan <= 0x32) ||
         (scan >= 0x3B && scan <= 0x44) || (scan >= 0x47 && scan <= 0x49) || scan == 0x4B ||
         scan == 0x4D || (scan >= 0x4F && scan <= 0x8C);
}

std::string extended(unsigned char scan) {
  if (!kept(scan)) return "";
  return std::string{'\0', static_cast<char>(scan)};
}

// With several modifiers the PC reports Alt, then Ctrl, then Shift.
unsigned char pick(const Scans& key, int modifiers) {
  if (modifiers & kAlt) return key.alt;
  if (modifiers & kCtrl) return key.ctrl;
  if (modifiers & kShift) return key.shift;
  return key.plain;
}

// The scan code of Alt with a character key, 0 when the PC has none.
unsigned char alt_scan(unsigned char c) {
  static constexpr std::string_view kTop = "qwertyuiop", kMiddle = "asdfghjkl", kBottom = "zxcvbnm";
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  if (auto i = kTop.find(static_cast<char>(c)); i != kTop.npos)
    return static_cast<unsigned char>(0x10 + i);
  if (auto i = kMiddle.find(static_cast<char>(c)); i != kMiddle.npos)
    return static_cast<unsigned char>(0x1E + i);
  if (auto i = kBottom.find(static_cast<char>(c)); i != kBottom.npos)
    return static_cast<unsigned char>(0x2C + i);
  if (c >= '1' && c <= '9') return static_cast<unsigned char>(0x78 + (c - '1'));
  switch (c) {
    case '0':
      return 0x81;
    case '-':
      return 0x82;
    case '=':
      return 0x83;
    case '[':
      return 0x1A;
    case ']':
      return 0x1B;
    case '\r':
      return 0x1C;
    case ';':
      return 0x27;
    case '\'':
      return 0x28;
    case '`':
      return 0x29;
    case '\\':
      return 0x2B;
    case ',':
      return 0x33;
    case '.':
      return 0x34;
    case '/':
      return 0x35;
    case 0x7F:
    case 0x08:
      return 0x0E;
    case kEsc:
      return 0x01;
    case '\t':
      return 0xA5;
    default:
      return 0;
  }
}

// One UTF-8 character: its length and code point (none when the first byte is invalid,
// length 1 then). Nothing while the character is unfinished and more may come.
struct Utf8 {
  std::size_t length;
  std::optional<char32_t> code_point;
};

std::optional<Utf8> read_utf8(std::string_view s, bool complete) {
  auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0Fu;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07u;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return Utf8{1, std::nullopt};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= s.size()) {
      if (!complete) return std::nullopt;
      return Utf8{1, std::nullopt};
    }
    auto b = static_cast<unsigned char>(s[k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return Utf8{1, std::nullopt};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return Utf8{need + 1, cp};
}

// A CSI or SS3 sequence read from an Esc.
struct Sequence {
  enum class State { kDone, kUnfinished, kBroken } state = State::kDone;
  std::size_t length = 0;
  const Scans* key = nullptr;  // none: the sequence names no key (or gives `character`)
  int modifiers = 0;
  int character = -1;  // a keypad key that gives a character
};

Sequence unfinished(bool complete) {
  Sequence q;
  q.state = complete ? Sequence::State::kBroken : Sequence::State::kUnfinished;
  return q;
}

// The xterm modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4); Meta and above ignored.
int modifiers_of(int parameter) { return parameter >= 1 ? (parameter - 1) & 7 : 0; }

// Numeric parameters "1;5"; false when they hold anything else (a private marker as in
// a DA answer, sub-parameters).
bool parse_parameters(std::string_view p, std::vector<int>* out) {
  out->assign(1, -1);
  for (char ch : p) {
    if (ch == ';') {
      out->push_back(-1);
    } else if (ch >= '0' && ch <= '9') {
      int& v = out->back();
      v = v < 0 ? 0 : v;
      if (v < 100000) v = v * 10 + (ch - '0');
    } else {
      return false;
    }
  }
  return true;
}

const Scans* letter_key(char final) {
  switch (final) {
    case 'A':
      return &kUp;
    case 'B':
      return &kDown;
    case 'C':
      return &kRight;
    case 'D':
      return &kLeft;
    case 'H':
      return &kHome;
    case 'F':
      return &kEnd;
    case 'E':
    case 'G':
      return &kCentre;
    case 'P':
      return &kFunction[0];
    case 'Q':
      return &kFunction[1];
    case 'R':
      return &kFunction[2];
    case 'S':
      return &kFunction[3];
    default:
      return nullptr;
  }
}

const Scans* tilde_key(int number) {
  switch (number) {
    case 1:
    case 7:
      return &kHome;
    case 2:
      return &kInsert;
    case 3:
      return &kDelete;
    case 4:
    case 8:
      return &kEnd;
    case 5:
      return &kPageUp;
    case 6:
      return &kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return &kFunction[static_cast<std::size_t>(number - 11)];
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return &kFunction[static_cast<std::size_t>(number - 12)];
    case 23:
    case 24:
      return &kFunction[static_cast<std::size_t>(number - 13)];
    default:
      return nullptr;
  }
}

bool is_parameter(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool is_final(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// `s` begins with Esc and '[' or 'O'.
Sequence read_sequence(std::string_view s, bool complete) {
  const bool csi = s[1] == '[';
  std::size_t i = 2;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  Sequence q;
  if (csi && i < s.size() && s[i] == '[') {
    // Linux console F1-F5: Esc [ [ A-E.
    if (i + 1 >= s.size()) return unfinished(complete);
    q.length = 4;
    if (s[3] >= 'A' && s[3] <= 'E') q.key = &kFunction[static_cast<std::size_t>(s[3] - 'A')];
    return q;
  }
  while (i < s.size() && is_parameter(at(i))) ++i;
  const std::size_t parameters_end = i;
  while (csi && i < s.size() && is_intermediate(at(i))) ++i;
  if (i >= s.size()) return unfinished(complete);
  if (!is_final(at(i))) {
    q.length = i;  // a broken sequence: drop what it had, the stray byte comes next
    return q;
  }
  q.length = i + 1;
  if (i != parameters_end) return q;  // intermediates name no key
  const char final = s[i];
  std::vector<int> p;
  if (!parse_parameters(s.substr(2, parameters_end - 2), &p)) return q;
  auto parameter = [&](std::size_t k) { return k < p.size() ? p[k] : -1; };

  if (!csi) {
    if (p.size() > 1) return q;
    q.modifiers = modifiers_of(p[0]);
    if (final >= 'j' && final <= 'y') {
      // Application keypad: * + , - . / 0-9.
      q.character = static_cast<unsigned char>("*+,-./0123456789"[final - 'j']);
      return q;
    }
    if (final == 'M') {
      q.character = '\r';  // keypad Enter
      return q;
    }
    q.key = letter_key(final);
    return q;
  }
  if (final == '~') {
    if (p.size() > 2) return q;
    q.key = tilde_key(p[0]);
    q.modifiers = modifiers_of(parameter(1));
    return q;
  }
  if (final == 'Z') {
    if (p.size() > 2) return q;
    q.key = &kBackTab;
    q.modifiers = kShift | modifiers_of(parameter(1));
    return q;
  }
  // Letter keys carry no number of their own: "Esc [ A" or "Esc [ 1 ; m A". Any other
  // first number is something else (a late cursor position answer "Esc [ 5 ; 7 R").
  if (p.size() > 2 || (p[0] != -1 && p[0] != 1) || (p.size() == 1 && p[0] == 1)) return q;
  q.key = letter_key(final);
  q.modifiers = modifiers_of(parameter(1));
  return q;
}

Keystroke from_sequence(const Sequence& q, std::size_t offset, int extra_modifiers) {
  Keystroke k{q.length + offset, ""};
  const int modifiers = q.modifiers | extra_modifiers;
  if (q.character >= 0) {
    if (modifiers == 0) k.text.assign(1, static_cast<char>(q.character));
    return k;
  }
  if (q.key != nullptr) k.text = extended(pick(*q.key, modifiers));
  return k;
}

std::optional<Keystroke> decode_character(std::string_view s, bool complete) {
  auto b = static_cast<unsigned char>(s[0]);
  if (b == 0x00) return Keystroke{1, extended(0x03)};  // Ctrl-Space, Ctrl-@
  if (b == 0x7F) return Keystroke{1, "\x08"};          // Backspace
  if (b < 0x80) return Keystroke{1, std::string(1, static_cast<char>(b))};
  std::optional<Utf8> u = read_utf8(s, complete);
  if (!u) return std::nullopt;
  unsigned char c = u->code_point ? cp437::from_code_point(*u->code_point, '?') : '?';
  if (c == 253) return Keystroke{u->length, ""};
  return Keystroke{u->length, std::string(1, static_cast<char>(c))};
}

std::optional<Keystroke> decode_escape(std::string_view s, bool complete) {
  if (s.size() == 1) {
    if (!complete) return std::nullopt;
    return Keystroke{1, "\x1b"};
  }
  auto next = static_cast<unsigned char>(s[1]);
  if (next == '[' || next == 'O') {
    Sequence q = read_sequence(s, complete);
    if (q.state == Sequence::State::kUnfinished) return std::nullopt;
    if (q.state == Sequence::State::kDone) return from_sequence(q, 0, 0);
    // Esc and '[' or 'O' with nothing after the wait: Alt with that key.
    return Keystroke{2, extended(alt_scan(next))};
  }
  if (next == kEsc) {
    // Some terminals send Alt with a cursor or function key as Esc before its sequence.
    if (s.size() == 2 && !complete) return std::nullopt;
    if (s.size() > 2 && (s[2] == '[' || s[2] == 'O')) {
      Sequence q = read_sequence(s.substr(1), complete);
      if (q.state == Sequence::State::kUnfinished) return std::nullopt;
      if (q.state == Sequence::State::kDone) return from_sequence(q, 1, kAlt);
    }
    return Keystroke{2, extended(alt_scan(kEsc))};
  }
  if (next >= 0x80) {
    // Alt with a non-ASCII character: no PC scan code.
    std::optional<Utf8> u = read_utf8(s.substr(1), complete);
    if (!u) return std::nullopt;
    return Keystroke{1 + u->length, ""};
  }
  return Keystroke{2, extended(alt_scan(next))};
}

}  // namespace

std::optional<Keystroke> decode_keystroke(std::string_view bytes, bool complete) {
  if (bytes.empty()) return std::nullopt;
  if (static_cast<unsigned char>(bytes[0]) == kEsc) return decode_escape(bytes, complete);
  return decode_character(bytes, complete);
}

std::optional<std::string> take_keystroke(std::string* queue, bool complete) {
  std::optional<Keystroke> k = decode_keystroke(*queue, complete);
  if (!k) return std::nullopt;
  queue->erase(0, k->length);
  return std::move(k->text);
}

}  // namespace quoplem
