// The interpreter's command parser on any line: it either fills the command or gives one
// of its complaints; and a line built from known parts (cd and its folder, dir and its
// switches in any case and spacing, a redirection) parses back to those parts.
#include "interpreter/command.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "check.h"

namespace {

using namespace quoplem::interpreter;

// The first two complaints must match whole. The other two may go on with more text, so only their
// start is compared: rfind from position 0 finds the prefix there or not at all.
bool known_complaint(const std::string& c) {
  return c == "Bad command or file name" || c == "Syntax error" ||
         c.rfind("Invalid switch - /", 0) == 0 || c.rfind("Invalid parameter - ", 0) == 0;
}

// An accepted line must leave the fields in agreement: append needs an output file, a folder goes
// only with cd, and subfolders only with dir. A bare redirection may not pass as kNone, since that
// kind must have no output.
void check_any(std::string_view text) {
  Command command;
  std::string complaint;
  if (parse_command(text, &command, &complaint)) {
    FUZZ_CHECK(complaint.empty());
    FUZZ_CHECK(!command.append || !command.output.empty());
    if (command.kind == Command::Kind::kNone) FUZZ_CHECK(command.output.empty());
    if (command.kind != Command::Kind::kCd) FUZZ_CHECK(command.folder.empty());
    if (command.kind != Command::Kind::kDir) FUZZ_CHECK(!command.subfolders);
  } else {
    FUZZ_CHECK(known_complaint(complaint));
  }
}

// Gives none to three blanks, or one to three where two words would otherwise run together. Only
// the first may become a tab.
std::string blanks(FuzzedDataProvider& input, bool at_least_one) {
  std::string s(input.ConsumeIntegralInRange<std::size_t>(at_least_one ? 1 : 0, 3), ' ');
  if (!s.empty() && input.ConsumeBool()) s[0] = '\t';
  return s;
}

std::string any_case(FuzzedDataProvider& input, std::string word) {
  for (char& c : word) {
    if (input.ConsumeBool()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return word;
}

// A file or folder name that needs no quotes: no blank, quote, redirection or switch.
std::string plain_word(FuzzedDataProvider& input) {
  // Unfit characters are dropped, so "a b" becomes "ab", and "f" stands in when none remain: the
  // result is never empty. Bytes from 0x80 up fail one of the two comparisons whether char is
  // signed or not.
  std::string word;
  for (char c : input.ConsumeRandomLengthString(12)) {
    if (c > ' ' && c < 0x7F && std::string_view("\"<>|/").find(c) == std::string_view::npos) {
      word.push_back(c);
    }
  }
  return word.empty() ? "f" : word;
}

void check_built(FuzzedDataProvider& input) {
  std::string line = blanks(input, false);
  Command want;
  if (input.ConsumeBool()) {
    want.kind = Command::Kind::kDir;
    line += any_case(input, "dir");
    const int count = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
      line += blanks(input, false);  // glued ("/-p/s") or apart
      switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0:
          line += any_case(input, "/s");
          want.subfolders = true;
          break;
        case 1:
          // Neither /p nor /-p changes want: they must parse, but no field compared below records
          // them.
          line += any_case(input, "/p");
          break;
        default:
          line += any_case(input, "/-p");
          break;
      }
    }
  } else {
    want.kind = Command::Kind::kCd;
    line += any_case(input, input.ConsumeBool() ? "cd" : "chdir");
    // A backslash may follow the command at once, as in "cd\f", but a plain name needs a blank, or
    // the line would hold the single word "cdf".
    if (input.ConsumeBool()) {
      want.folder = "\\" + (input.ConsumeBool() ? plain_word(input) : "");
      line += blanks(input, false) + want.folder;
    } else if (input.ConsumeBool()) {
      want.folder = plain_word(input);
      line += blanks(input, true) + want.folder;
    }
  }
  if (input.ConsumeBool()) {
    want.append = input.ConsumeBool();
    want.output = plain_word(input);
    // After cd a blank must come before the redirection; after dir it may be glued, as in
    // "dir/s>f".
    line += blanks(input, want.kind == Command::Kind::kCd) + (want.append ? ">>" : ">") +
            blanks(input, false) + want.output;
  }
  line += blanks(input, false);

  Command got;
  std::string complaint;
  FUZZ_CHECK(parse_command(line, &got, &complaint));
  FUZZ_CHECK(got.kind == want.kind && got.folder == want.folder);
  FUZZ_CHECK(got.subfolders == want.subfolders);
  FUZZ_CHECK(got.output == want.output && got.append == want.append);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    check_built(input);
  } else {
    check_any(input.ConsumeRemainingBytesAsString());
  }
  return 0;
}
