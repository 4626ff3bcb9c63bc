#include "interpreter/short_name.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "listing/layout.h"
#include "platform/cp437.h"

namespace quoplem::interpreter {
namespace {

// Marks, in the converted name, a character that has no place in the code page. Host
// names never hold a NUL byte, so the mark cannot be mistaken for one.
constexpr unsigned char kLost = 0;
constexpr std::uint32_t kLastNumber = 9'999'999;  // "~9999999" fills all eight columns

// Where the extension begins: one past the last dot, or npos without one.
std::size_t extension_start(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? dot : dot + 1;
}

// Tables of the two byte rules, looked up for every byte of every name listed.
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[static_cast<std::size_t>(b)] =
        b >= 0x80 || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
  }
  for (char c : std::string_view("!#$%&'()-@^_`{}~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

constexpr std::array<unsigned char, 256> kCapitals = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[static_cast<std::size_t>(b)] =
        static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
  }
  // u umlaut, e acute, a umlaut, a ring, c cedilla, ae, o umlaut, n tilde, sigma, phi.
  constexpr std::array<std::array<unsigned char, 2>, 10> kPairs = {{{0x81, 0x9A},
                                                                    {0x82, 0x90},
                                                                    {0x84, 0x8E},
                                                                    {0x86, 0x8F},
                                                                    {0x87, 0x80},
                                                                    {0x91, 0x92},
                                                                    {0x94, 0x99},
                                                                    {0xA4, 0xA5},
                                                                    {0xE5, 0xE4},
                                                                    {0xED, 0xE8}}};
  for (const auto& [small, large] : kPairs) table[small] = large;
  return table;
}();

// Capitals of `part`, blank-padded to `width`; `part` fits.
void put_padded(std::string_view part, std::size_t width, char* out) {
  std::memset(out, ' ', width);
  for (std::size_t i = 0; i < part.size(); ++i) {
    out[i] = static_cast<char>(kCapitals[static_cast<unsigned char>(part[i])]);
  }
}

// No byte from 128 up, eight bytes a step.
bool ascii(std::string_view name) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + i, 8);
    high |= word;
  }
  for (; i < name.size(); ++i) high |= static_cast<unsigned char>(name[i]);
  return (high & 0x8080808080808080u) == 0;
}

// The shown form of `name` (code page 437) as it is, when it fits 8.3: one to eight
// name bytes, then, if there is a dot, one to three more. One pass, as most names fit.
bool plain_form(std::string_view name, ShownName* out) {
  if (name.empty() || name.size() > 12) return false;
  ShownName shown;
  std::memset(shown.chars.data(), ' ', shown.chars.size());
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto b = static_cast<unsigned char>(name[i]);
    if (b == '.' && dot == std::string_view::npos) {
      if (i == 0 || i > 8) return false;  // no name, or one of more than eight
      dot = i;
    } else if (!kNameBytes[b]) {
      return false;  // a second dot too
    } else if (dot == std::string_view::npos) {
      if (i >= 8) return false;
      shown.chars[i] = static_cast<char>(kCapitals[b]);
    } else {
      std::size_t at = i - dot - 1;
      if (at >= 3) return false;
      shown.chars[8 + at] = static_cast<char>(kCapitals[b]);
    }
  }
  if (dot == name.size() - 1) return false;  // "A." is not "A"
  *out = shown;
  return true;
}

// Up to `limit` usable characters of `part`, in capitals.
std::string usable(std::string_view part, std::size_t limit) {
  std::string out;
  for (char c : part) {
    if (out.size() == limit) break;
    auto b = static_cast<unsigned char>(c);
    if (b == ' ' || b == '.') continue;
    out.push_back(is_name_byte(b) ? static_cast<char>(capital(b)) : '_');
  }
  return out;
}

std::size_t digits(std::uint32_t n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

bool is_name_byte(unsigned char b) { return kNameBytes[b]; }

unsigned char capital(unsigned char b) { return kCapitals[b]; }

void ShortNamer::TakenKeys::reset(std::size_t count) {
  keys_.clear();
  keys_.reserve(count);
  int bits = 4;
  while ((std::size_t{1} << bits) < 2 * count) ++bits;
  slots_.assign(std::size_t{1} << bits, 0);
  shift_ = 64 - bits;
}

bool ShortNamer::TakenKeys::insert(const ShownName& key) {
  if (2 * (keys_.size() + 1) > slots_.size()) {
    // More than reset() was told of: twice the room, the keys placed again.
    std::vector<ShownName> keys = std::move(keys_);
    reset(keys.size() + 1);
    for (const ShownName& k : keys) insert(k);
  }
  std::uint64_t head = 0;
  std::uint32_t tail = 0;
  std::memcpy(&head, key.chars.data(), 8);
  std::memcpy(&tail, key.chars.data() + 7, 4);  // the last three, and one of the head again
  std::uint64_t hash = (head ^ (std::uint64_t{tail} << 29)) * 0x9E3779B97F4A7C15u;
  const std::size_t mask = slots_.size() - 1;
  for (auto at = static_cast<std::size_t>(hash >> shift_);; ++at) {
    std::uint32_t& slot = slots_[at & mask];
    if (slot == 0) {
      keys_.push_back(key);
      slot = static_cast<std::uint32_t>(keys_.size());
      return true;
    }
    if (keys_[slot - 1].chars == key.chars) return false;
  }
}

std::string_view ShortNamer::converted(std::string_view name) {
  // Printable ASCII is its own code page 437 form.
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    return name;
  }
  converted_ = cp437::from_utf8(name, kLost);
  return converted_;
}

bool ShortNamer::plain_form_of(std::string_view name, ShownName* out) {
  // An ASCII name is its own code page 437 form, a control byte in it a byte that may
  // not stand in a name (as the mark of a lost character is): no conversion is needed
  // to see whether it fits.
  if (ascii(name) ? !plain_form(name, out) : !plain_form(converted(name), out)) return false;
  const bool listings_own =
      out->name() == listing::kOwnName && out->extension() == listing::kOwnExtension;
  return !listings_own || name == listing::kFileName;
}

void ShortNamer::assign(const std::vector<std::string_view>& names, std::vector<ShownName>* shown) {
  taken_.reset(names.size());
  if (!next_number_.empty()) next_number_.clear();
  shown->resize(names.size());
  aliased_.clear();

  // Plain forms first, so that an alias never takes a name that fits as it is.
  for (std::size_t i = 0; i < names.size(); ++i) {
    ShownName& plain = (*shown)[i];
    if (!plain_form_of(names[i], &plain) || !taken_.insert(plain)) aliased_.push_back(i);
  }

  for (std::size_t i : aliased_) {
    std::string_view name = converted(names[i]);
    std::size_t ext = extension_start(name);
    std::string base = usable(ext == std::string_view::npos ? name : name.substr(0, ext - 1), 6);
    std::string extension = ext == std::string_view::npos ? "" : usable(name.substr(ext), 3);
    if (base.empty()) base = "_";
    if (ext != std::string_view::npos && extension.empty() && ext < name.size()) {
      extension = "_";
    }

    ShownName alias;
    put_padded(extension, 3, alias.chars.data() + 8);
    std::string counter_key = base;
    counter_key += '.';
    counter_key += extension;
    std::uint32_t& next = next_number_.try_emplace(counter_key, 1).first->second;
    std::string stem;
    for (;;) {
      std::uint32_t n = next;
      next = n >= kLastNumber ? 1 : n + 1;
      stem.assign(base, 0, std::min(base.size(), 7 - digits(n)));
      stem += '~';
      stem += std::to_string(n);
      put_padded(stem, 8, alias.chars.data());
      // At the last number uniqueness gives way, rather than the search going round.
      if (taken_.insert(alias) || n == kLastNumber) break;
    }
    (*shown)[i] = alias;
  }
}

}  // namespace quoplem::interpreter
