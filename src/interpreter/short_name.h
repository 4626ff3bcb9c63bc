// 8.3 names: the name and extension that the listing shows for each host name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quoplem::interpreter {

// The shown form of one name, in code page 437: the name in `chars[0..7]` and the
// extension in `chars[8..10]`, each in capitals and padded with blanks.
struct ShownName {
  std::array<char, 11> chars{};
  std::string_view name() const { return {chars.data(), 8}; }
  std::string_view extension() const { return {chars.data() + 8, 3}; }
  std::string_view key() const { return {chars.data(), chars.size()}; }
};

// Whether `byte` (code page 437) may stand in a DOS name: letters, digits,
// ! # $ % & ' ( ) - @ ^ _ ` { } ~ and every byte from 128 up. Blanks, dots, controls,
// DEL and " * + , / : ; < = > ? [ \ ] | may not.
bool is_name_byte(unsigned char byte);

// The capital of a code page 437 letter that has one in the code page (a-z, the
// accented Latin letters with a capital form, sigma and phi); any other byte unchanged.
unsigned char capital(unsigned char byte);

// Gives each name of one folder its shown form, unique within the folder.
//
// The rules, in the order they are applied:
// - The listing file's host name (listing::kFileName) always shows as the listing's
//   own entry; no other name ever does (so `DIR.LIS` or `Dir.Lis` get an alias),
//   because the scan passes that line over.
// - A name that fits 8.3 shows as it is, in capitals: one to eight characters, at most
//   one dot with one to three characters after it, every character in the code page
//   and allowed by is_name_byte. When several such names capitalise alike (`NOTES.TXT`,
//   `Notes.txt`), the first in the given order keeps the plain form.
// - Every other name gets an alias: the usable characters of the part before the last
//   dot (blanks and dots dropped, every other disallowed or unconvertible character
//   becoming "_", all in capitals), the first six of them, then "~" and the lowest
//   number from 1 up that makes the name unique (the prefix gives up characters as the
//   number grows, so the name stays at eight), and as extension the first three usable
//   characters after the last dot. A part with no usable character becomes "_".
//   Past 9,999,999 aliases of one prefix the numbers repeat, so uniqueness holds for
//   any folder of fewer entries than that.
class ShortNamer {
 public:
  // `names` are the host names (UTF-8 as a rule, any bytes allowed) of one folder, in
  // the order they are listed; `shown` receives one entry per name, in that order.
  void assign(const std::vector<std::string_view>& names, std::vector<ShownName>* shown);

 private:
  // The shown forms taken in the folder, by their 11 characters: open addressing over
  // kept arrays, so that a folder costs no allocation per name.
  class TakenKeys {
   public:
    // Empty, with room for `count` keys.
    void reset(std::size_t count);
    // False when `key` was taken already.
    bool insert(const ShownName& key);

   private:
    std::vector<ShownName> keys_;
    std::vector<std::uint32_t> slots_;  // 0: empty; else the key's index + 1
    int shift_ = 60;                    // the hash's top bits number the slot
  };

  // `name` in code page 437, with kLost for each character it lacks: `name` itself
  // when it is printable ASCII (most are), else its conversion in converted_. Valid
  // until the next call.
  std::string_view converted(std::string_view name);
  // The plain form of the host name `name` into `out`, when it has one (the listing
  // file's form only for the listing file itself).
  bool plain_form_of(std::string_view name, ShownName* out);

  TakenKeys taken_;
  std::unordered_map<std::string, std::uint32_t> next_number_;
  std::vector<std::size_t> aliased_;  // the names that get an alias
  std::string converted_;
};

}  // namespace quoplem::interpreter
