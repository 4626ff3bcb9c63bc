// 8.3 names and code page 437 on any host names: each folder's shown names are unique,
// in capitals, padded, made only of name characters; a name that fits stays as it is
// (the first of those that capitalise alike), every other one gets an alias "~" and a
// number; dir.lis and only dir.lis shows as DIR.LIS. The conversion to the code page
// never gives a control byte, and every glyph converts back to its own byte.
#include "interpreter/short_name.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "platform/cp437.h"

namespace {

using namespace quoplem;
using interpreter::ShownName;

bool ascii_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// The plain 8.3 form of an ASCII name that fits, in capitals; empty when it does not fit
// or holds other bytes (whose fit depends on the code page).
std::string ascii_plain(std::string_view name) {
  std::size_t dot = name.rfind('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return "";
  if (dot != std::string_view::npos && ext.empty()) return "";
  if (!std::all_of(base.begin(), base.end(), ascii_name_char) ||
      !std::all_of(ext.begin(), ext.end(), ascii_name_char)) {
    return "";
  }
  std::string key(11, ' ');
  for (std::size_t i = 0; i < base.size(); ++i) key[i] = static_cast<char>(std::toupper(base[i]));
  for (std::size_t i = 0; i < ext.size(); ++i) key[8 + i] = static_cast<char>(std::toupper(ext[i]));
  return key;
}

// Name characters in capitals, then blanks to the end.
bool padded_part(std::string_view part, bool may_be_blank) {
  std::size_t used = part.find_last_not_of(' ') + 1;  // npos + 1 == 0
  if (used == 0) return may_be_blank;
  for (std::size_t i = 0; i < used; ++i) {
    auto b = static_cast<unsigned char>(part[i]);
    if (!interpreter::is_name_byte(b) || interpreter::capital(b) != b) return false;
  }
  return true;
}

// An alias: up to six name characters, "~", a number from 1, blanks.
bool alias_form(std::string_view name) {
  std::size_t tilde = name.rfind('~');
  std::size_t end = name.find(' ');
  if (end == std::string_view::npos) end = name.size();
  if (tilde == std::string_view::npos || tilde + 1 >= end || name[tilde + 1] == '0') return false;
  for (std::size_t i = tilde + 1; i < end; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

void check_code_page(std::string_view bytes) {
  std::string converted = cp437::from_utf8(bytes, '_');
  FUZZ_CHECK(converted.size() <= bytes.size());
  for (char c : converted) {
    auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK((b >= 0x20 && b != 0x7F) || b == '_');
  }
  // Glyphs out and back: every printable byte is its own glyph's only byte.
  std::string glyphs;
  cp437::append_glyphs_utf8(bytes, &glyphs);
  std::string back = cp437::from_utf8(glyphs, '_');
  FUZZ_CHECK(back.size() == bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    auto r = static_cast<unsigned char>(back[i]);
    if (b >= 0x20 && b != 0x7F) {
      FUZZ_CHECK(r == b);
    } else {
      FUZZ_CHECK(r == '_' || r == ' ');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool with_listing = input.ConsumeBool();
  const std::string raw = input.ConsumeRemainingBytesAsString();
  check_code_page(raw);

  // One folder's names as the walk gives them: no NUL or "/", none hidden, each once, in
  // byte order.
  std::set<std::string> unique;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t end = raw.find_first_of(std::string_view("/\0", 2), start);
    if (end == std::string::npos) end = raw.size();
    std::string name = raw.substr(start, end - start);
    if (!name.empty() && name[0] != '.') unique.insert(std::move(name));
    start = end + 1;
  }
  if (with_listing) unique.insert("dir.lis");
  std::vector<std::string_view> names(unique.begin(), unique.end());

  interpreter::ShortNamer namer;
  std::vector<ShownName> shown;
  namer.assign(names, &shown);
  FUZZ_CHECK(shown.size() == names.size());

  std::set<std::string_view> keys;
  std::set<std::string> plain_taken;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ShownName& s = shown[i];
    FUZZ_CHECK(keys.insert(s.key()).second);
    FUZZ_CHECK(padded_part(s.name(), false) && padded_part(s.extension(), true));
    FUZZ_CHECK((s.key() == "DIR     LIS") == (names[i] == "dir.lis"));
    if (names[i] == "dir.lis") continue;
    std::string plain = ascii_plain(names[i]);
    if (plain == "DIR     LIS") plain.clear();
    const bool ascii = std::all_of(names[i].begin(), names[i].end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!plain.empty() && plain_taken.insert(plain).second) {
      FUZZ_CHECK(s.key() == plain);
    } else if (ascii) {
      FUZZ_CHECK(alias_form(s.name()));
    }
  }
  return 0;
}
