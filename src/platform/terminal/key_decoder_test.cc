/*
 * Checks the key decoding on literal byte strings, with no terminal or timing involved. Finished
 * inputs from a table are drained to the end with `complete` true, and the list of keystrokes is
 * compared with the PC codes expected. The other tests pass `complete` false, where a begun
 * sequence must give nothing and stay in the queue until its rest is appended. Together they cover
 * both halves of the contract: what each keystroke decodes to, and how many bytes it takes.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quoplem {
namespace {

using namespace std::string_literals;

// These are std::string, not literals, so that `+` can join them with the literals in the tables
// below.
const std::string kEsc = "\x1b";
const std::string kCsi = "\x1b[";
const std::string kSs3 = "\x1bO";

// Extended key: code 0 and the PC scan code.
std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

// Everything a finished input holds, one keystroke after the other ("" stays in the
// list for a keystroke taken out without text).
std::vector<std::string> all_keys(std::string bytes) {
  // The loop tests whether a keystroke came, not its text, so a dropped key's "" does not end it.
  // It does end: with `complete` true only an empty queue gives nothing, and each keystroke takes
  // at least one byte.
  std::vector<std::string> keys;
  while (std::optional<std::string> k = take_keystroke(&bytes, true)) keys.push_back(*k);
  return keys;
}

struct Case {
  const char* what;
  // A std::string, since Ctrl-Space is a zero byte that a plain C string would end at.
  std::string bytes;
  std::vector<std::string> keys;
};

TEST(KeyDecoderTest, FinishedInputGivesPcKeystrokes) {
  // Modifier rows follow the xterm parameter, 1 plus the modifier bits. Ctrl-Right has 5: (5 - 1)
  // & 7 = 4 is Ctrl, which picks 0x74. Ctrl-Up picks 0x8D, just past the last kept code 0x8C, so
  // its text is "". An "x" after a dropped key proves that the whole sequence went, with no byte
  // left over to show up as text. "\xff" stands apart from "a" because a hex escape would take the
  // "a" as another digit.
  const std::vector<Case> cases = {
      // Character keys.
      {"letters", "aZ", {"a", "Z"}},
      {"Enter", "\r", {"\r"}},
      {"keypad Enter of tmux (LF)", "\n", {"\n"}},
      {"Backspace", "\x7f", {"\x08"}},
      {"Ctrl-H", "\x08", {"\x08"}},
      {"Tab", "\t", {"\t"}},
      {"Ctrl-C", "\x03", {"\x03"}},
      {"Ctrl-Z", "\x1a", {"\x1a"}},
      {"Ctrl-Space", "\0"s, {ext(0x03)}},
      {"lone Esc", kEsc, {"\x1b"}},
      // Non-ASCII typed as UTF-8 becomes the code page 437 byte.
      {"e acute", "\xc3\xa9", {"\x82"}},
      {"sharp s and pound", "\xc3\x9f\xc2\xa3", {"\xe1", "\x9c"}},
      {"no place in the code page", "\xe2\x82\xac", {"?"}},
      {"character code 253 is dropped", "\xc2\xb2x", {"", "x"}},
      {"invalid byte",
       "\xff"
       "a",
       {"?", "a"}},
      {"overlong form", "\xc0\xaf", {"?", "?"}},
      {"surrogate", "\xed\xa0\x80", {"?", "?", "?"}},
      {"cut-off character", "\xc3", {"?"}},
      // Cursor keys in both cursor modes.
      {"arrows, normal mode",
       kCsi + "A" + kCsi + "B" + kCsi + "C" + kCsi + "D",
       {ext(0x48), ext(0x50), ext(0x4D), ext(0x4B)}},
      {"arrows, application mode",
       kSs3 + "A" + kSs3 + "B" + kSs3 + "C" + kSs3 + "D",
       {ext(0x48), ext(0x50), ext(0x4D), ext(0x4B)}},
      {"Shift does not change the grey keys", kCsi + "1;2A", {ext(0x48)}},
      {"Ctrl-Right", kCsi + "1;5C", {ext(0x74)}},
      {"Ctrl-Up is dropped (8D)", kCsi + "1;5A" + "x", {"", "x"}},
      {"Alt-Left is dropped (9B)", kCsi + "1;3D", {""}},
      // Home and End as the different terminals send them.
      {"Home",
       kCsi + "1~" + kCsi + "H" + kSs3 + "H" + kCsi + "7~",
       {ext(0x47), ext(0x47), ext(0x47), ext(0x47)}},
      {"End",
       kCsi + "4~" + kCsi + "F" + kSs3 + "F" + kCsi + "8~",
       {ext(0x4F), ext(0x4F), ext(0x4F), ext(0x4F)}},
      {"Ctrl-Home and Ctrl-End", kCsi + "1;5H" + kCsi + "4;5~", {ext(0x77), ext(0x75)}},
      {"PgUp PgDn Ins Del",
       kCsi + "5~" + kCsi + "6~" + kCsi + "2~" + kCsi + "3~",
       {ext(0x49), ext(0x51), ext(0x52), ext(0x53)}},
      {"Ctrl-PgUp kept, Ctrl-Del dropped", kCsi + "5;5~" + kCsi + "3;5~", {ext(0x84), ""}},
      // Function keys.
      {"F1-F4",
       kSs3 + "P" + kSs3 + "Q" + kSs3 + "R" + kSs3 + "S",
       {ext(0x3B), ext(0x3C), ext(0x3D), ext(0x3E)}},
      {"F1-F4 of rxvt", kCsi + "11~" + kCsi + "14~", {ext(0x3B), ext(0x3E)}},
      {"F1 and F5 of the Linux console", kCsi + "[A" + kCsi + "[E", {ext(0x3B), ext(0x3F)}},
      {"F5-F12",
       kCsi + "15~" + kCsi + "17~" + kCsi + "18~" + kCsi + "19~" + kCsi + "20~" + kCsi + "21~" +
           kCsi + "23~" + kCsi + "24~",
       {ext(0x3F), ext(0x40), ext(0x41), ext(0x42), ext(0x43), ext(0x44), ext(0x85), ext(0x86)}},
      {"Shift-F3 looks like a position answer", kCsi + "1;2R", {ext(0x56)}},
      {"Shift-F1, Ctrl-F1, Alt-F1",
       kCsi + "1;2P" + kCsi + "1;5P" + kCsi + "1;3P",
       {ext(0x54), ext(0x5E), ext(0x68)}},
      {"Shift-F12, Ctrl-F11, Alt-F12",
       kCsi + "24;2~" + kCsi + "23;5~" + kCsi + "24;3~",
       {ext(0x88), ext(0x89), ext(0x8C)}},
      {"Alt wins over Ctrl and Shift", kCsi + "15;8~", {ext(0x6C)}},
      {"Shift-Tab", kCsi + "Z", {ext(0x0F)}},
      // Alt with a character key, sent with Esc before it.
      {"Alt letters", kEsc + "a" + kEsc + "q" + kEsc + "M", {ext(0x1E), ext(0x10), ext(0x32)}},
      {"Alt digits and signs",
       kEsc + "1" + kEsc + "0" + kEsc + "=",
       {ext(0x78), ext(0x81), ext(0x83)}},
      {"Alt-Backspace and Alt-Enter are dropped", kEsc + "\x7f" + kEsc + "\r", {"", ""}},
      {"Alt-Esc is dropped", kEsc + kEsc, {""}},
      {"Esc before a sequence is Alt", kEsc + kCsi + "15~", {ext(0x6C)}},
      {"Alt-O with nothing after", kEsc + "O", {ext(0x18)}},
      {"Alt-[ with nothing after is dropped", kEsc + "[", {""}},
      {"Alt with a non-ASCII character", kEsc + "\xc3\xa9" + "x", {"", "x"}},
      // Sequences that name no key are taken out whole.
      {"focus report", kCsi + "I" + "x", {"", "x"}},
      {"late position answer", kCsi + "12;40R" + "x", {"", "x"}},
      {"device answer", kCsi + "?1;2c" + "x", {"", "x"}},
      {"unknown final", kCsi + "99;5u" + "x", {"", "x"}},
      {"intermediate byte", kCsi + "0 q" + "x", {"", "x"}},
      {"keypad 5 is dropped (4C)", kCsi + "E" + kSs3 + "E", {"", ""}},
      {"broken sequence gives way to the next", kCsi + "1" + kCsi + "A", {"", ext(0x48)}},
      {"unfinished sequence taken byte by byte", kCsi + "1;5", {"", "1", ";", "5"}},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; `what` names
    // the row.
    EXPECT_EQ(all_keys(c.bytes), c.keys) << c.what;
  }
}

// While more may still come, a begun sequence or character is left alone.
TEST(KeyDecoderTest, WaitsForTheRestOfABegunSequence) {
  // Each entry could still grow into a longer keystroke. Esc Esc, for one, may be Alt-Esc or the
  // start of Alt with a function key, and "\xe2\x82" lacks the third byte of its character.
  const std::vector<std::string> unfinished = {
      kEsc,       kCsi,        kCsi + "1;",       kCsi + "24", kSs3,
      kCsi + "[", kEsc + kEsc, kEsc + kCsi + "1", "\xc3",      "\xe2\x82",
  };
  for (const std::string& bytes : unfinished) {
    // PrintToString shows the control bytes as escapes, so a failure message does not send a raw
    // Esc to the terminal.
    EXPECT_FALSE(decode_keystroke(bytes, false)) << testing::PrintToString(bytes);
  }
  // Even with `complete` true an empty input gives nothing; all_keys relies on this to stop.
  EXPECT_FALSE(decode_keystroke("", true));
}

TEST(KeyDecoderTest, TakesExactlyOneKeystroke) {
  // Up, then "b", then a sequence that has only begun.
  std::string queue = kCsi + "A" + "b" + kCsi;
  EXPECT_EQ(take_keystroke(&queue, false), ext(0x48));
  EXPECT_EQ(queue, "b" + kCsi);
  EXPECT_EQ(take_keystroke(&queue, false), "b");
  EXPECT_EQ(take_keystroke(&queue, false), std::nullopt);
  // Giving nothing must also take nothing: were the two bytes lost here, the "B" added next would
  // be read as a letter instead of completing Down.
  EXPECT_EQ(queue, kCsi);
  queue += "B";
  EXPECT_EQ(take_keystroke(&queue, false), ext(0x50));
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace quoplem
