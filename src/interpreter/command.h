// Parsing a command line as the interpreter takes it after "/C".
#pragma once

#include <string>
#include <string_view>

namespace quoplem::interpreter {

struct Command {
  enum class Kind { kNone, kCd, kDir };
  Kind kind = Kind::kNone;  // kNone: an empty line, which does nothing
  // cd: the folder as written, quotes removed; empty for "cd" alone.
  std::string folder;
  bool subfolders = false;  // dir /S
  // "> FILE" or ">> FILE"; empty without redirection.
  std::string output;
  bool append = false;
};

// Parses `text`:
// - `cd` or `chdir`, either glued to its folder ("cd\", "cd..") or followed by blanks
//   and the folder, which may be quoted;
// - `dir` followed by switches /S, /P, /-P in any case, glued ("/-p/s") or apart (the
//   listing never pauses, so /P and /-P are taken and change nothing);
// - anywhere, "> FILE" or ">> FILE", with or without blanks around, the file quoted or
//   not;
// command names in any case.
// Returns true with `command` filled, or false with the complaint (without a line end)
// in `complaint`: "Bad command or file name", "Invalid switch - /X" (the switch as
// written), "Invalid parameter - X", "Syntax error" (a redirection without a file, or
// two of them).
bool parse_command(std::string_view text, Command* command, std::string* complaint);

}  // namespace quoplem::interpreter
