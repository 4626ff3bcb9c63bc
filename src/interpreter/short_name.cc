#include "interpreter/short_name.h"

#include <algorithm>
#include <cstring>

#include "platform/cp437.h"

namespace quoplem::interpreter {
namespace {

// Marks, in the converted name, a character that has no place in the code page. Host
// names never hold a NUL byte, so the mark cannot be mistaken for one.
constexpr unsigned char kLost = 0;
constexpr std::string_view kListingName = "dir.lis";
constexpr std::string_view kListingKey = "DIR     LIS";
constexpr std::uint32_t kLastNumber = 9'999'999;  // "~9999999" fills all eight columns

// Where the extension begins: one past the last dot, or npos without one.
std::size_t extension_start(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? dot : dot + 1;
}

bool fits_plain(std::string_view name) {
  std::size_t ext = extension_start(name);
  std::size_t base_size = ext == std::string_view::npos ? name.size() : ext - 1;
  std::size_t ext_size = ext == std::string_view::npos ? 0 : name.size() - ext;
  if (base_size == 0 || base_size > 8 || ext_size > 3) return false;
  if (ext != std::string_view::npos && ext_size == 0) return false;  // "A." is not "A"
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i + 1 == ext) continue;  // the one dot
    if (!is_name_byte(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Capitals of `part`, blank-padded to `width`; `part` fits.
void put_padded(std::string_view part, std::size_t width, char* out) {
  std::size_t i = 0;
  for (; i < part.size(); ++i) {
    out[i] = static_cast<char>(capital(static_cast<unsigned char>(part[i])));
  }
  for (; i < width; ++i) out[i] = ' ';
}

ShownName plain_form(std::string_view name) {
  ShownName shown;
  std::size_t ext = extension_start(name);
  std::string_view base = ext == std::string_view::npos ? name : name.substr(0, ext - 1);
  std::string_view extension = ext == std::string_view::npos ? "" : name.substr(ext);
  put_padded(base, 8, shown.chars.data());
  put_padded(extension, 3, shown.chars.data() + 8);
  return shown;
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

bool is_name_byte(unsigned char b) {
  if (b >= 0x80) return true;
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
  return b != 0 && std::strchr("!#$%&'()-@^_`{}~", b) != nullptr;
}

unsigned char capital(unsigned char b) {
  if (b >= 'a' && b <= 'z') return static_cast<unsigned char>(b - 'a' + 'A');
  switch (b) {
    case 0x81:
      return 0x9A;  // u umlaut
    case 0x82:
      return 0x90;  // e acute
    case 0x84:
      return 0x8E;  // a umlaut
    case 0x86:
      return 0x8F;  // a ring
    case 0x87:
      return 0x80;  // c cedilla
    case 0x91:
      return 0x92;  // ae
    case 0x94:
      return 0x99;  // o umlaut
    case 0xA4:
      return 0xA5;  // n tilde
    case 0xE5:
      return 0xE4;  // sigma
    case 0xED:
      return 0xE8;  // phi
    default:
      return b;
  }
}

void ShortNamer::assign(const std::vector<std::string_view>& names, std::vector<ShownName>* shown) {
  taken_.clear();
  next_number_.clear();
  shown->assign(names.size(), ShownName{});
  needs_alias_.assign(names.size(), false);
  taken_.reserve(names.size());

  // Plain forms first, so that an alias never takes a name that fits as it is.
  for (std::size_t i = 0; i < names.size(); ++i) {
    converted_ = cp437::from_utf8(names[i], kLost);
    ShownName plain;
    bool fits = fits_plain(converted_);
    if (fits) {
      plain = plain_form(converted_);
      if (plain.key() == kListingKey && names[i] != kListingName) fits = false;
    }
    if (fits && taken_.emplace(plain.key()).second) {
      (*shown)[i] = plain;
    } else {
      needs_alias_[i] = true;
    }
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!needs_alias_[i]) continue;
    converted_ = cp437::from_utf8(names[i], kLost);
    std::string_view name = converted_;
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
      if (taken_.emplace(alias.key()).second || n == kLastNumber) break;
    }
    (*shown)[i] = alias;
  }
}

}  // namespace quoplem::interpreter
