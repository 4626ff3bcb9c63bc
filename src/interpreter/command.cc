/*
 * Turns one command line into a Command in two passes. The redirection is cut out of the whole
 * text first, so it may stand before, among or after the arguments; what remains is then split
 * into a command word and its arguments. The first failure sets the complaint and ends the parse.
 */
#include "interpreter/command.h"

#include <cctype>

namespace quoplem::interpreter {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF, which a byte above 127 can be as a plain char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Takes the redirection out of `text` into `command`; what is left goes to `rest`.
bool split_redirection(std::string_view text, Command* command, std::string* rest,
                       std::string* complaint) {
  bool quoted = false;
  bool redirected = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') quoted = !quoted;
    // Operators inside quotes are ordinary text. The quotes themselves are copied too, since the
    // cd branch strips them later.
    if (quoted || (c != '>' && c != '<' && c != '|')) {
      rest->push_back(c);
      continue;
    }
    if (c != '>') {
      *complaint = "Bad command or file name";  // no input redirection or pipes here
      return false;
    }
    if (redirected) {
      *complaint = "Syntax error";
      return false;
    }
    redirected = true;
    command->append = i + 1 < text.size() && text[i + 1] == '>';
    if (command->append) ++i;
    ++i;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i < text.size() && text[i] == '"') {
      // Without a closing quote, the file name runs to the end of the text.
      std::size_t end = text.find('"', i + 1);
      if (end == std::string_view::npos) end = text.size();
      command->output.assign(text.substr(i + 1, end - i - 1));
      i = end;
    } else {
      std::size_t start = i;
      while (i < text.size() && !is_blank(text[i]) && text[i] != '>' && text[i] != '<' &&
             text[i] != '|') {
        ++i;
      }
      command->output.assign(text.substr(start, i - start));
      // In "dir>a>b" the name stops at the second ">", which is therefore still examined and
      // refused.
      --i;  // the loop's own step moves past the file name
    }
    if (command->output.empty()) {
      *complaint = "Syntax error";
      return false;
    }
    // Keeps the text on both sides apart: cd>"x"sub leaves "cd sub", not "cdsub".
    rest->push_back(' ');
  }
  return true;
}

bool parse_dir_arguments(std::string_view args, Command* command, std::string* complaint) {
  std::size_t i = 0;
  while (i < args.size()) {
    if (is_blank(args[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    if (args[i] == '/') {
      ++i;
      while (i < args.size() && args[i] != '/' && !is_blank(args[i])) ++i;
      std::string_view written = args.substr(start, i - start);
      // A switch ends at the next "/", so "/-p/s" gives "-p", then "s". A lone "/" gives an empty
      // name and is refused.
      std::string name = lower(written.substr(1));
      if (name == "s") {
        command->subfolders = true;
      } else if (name != "p" && name != "-p") {
        *complaint = "Invalid switch - " + std::string(written);
        return false;
      }
      continue;
    }
    while (i < args.size() && args[i] != '/' && !is_blank(args[i])) ++i;
    *complaint = "Invalid parameter - " + std::string(args.substr(start, i - start));
    return false;
  }
  return true;
}

}  // namespace

bool parse_command(std::string_view text, Command* command, std::string* complaint) {
  *command = Command{};
  std::string rest;
  if (!split_redirection(text, command, &rest, complaint)) return false;

  std::string_view line = trim(rest);
  std::size_t word_end = 0;
  // Stopping at these characters splits "cd.." into "cd" and "..", while "cdx" stays one unknown
  // word.
  while (word_end < line.size() && !is_blank(line[word_end]) && line[word_end] != '\\' &&
         line[word_end] != '/' && line[word_end] != '.' && line[word_end] != '"') {
    ++word_end;
  }
  std::string word = lower(line.substr(0, word_end));
  std::string_view args = trim(line.substr(word_end));

  if (word.empty() && args.empty()) {
    if (!command->output.empty()) {
      *complaint = "Bad command or file name";
      return false;
    }
    return true;
  }
  if (word == "cd" || word == "chdir") {
    command->kind = Command::Kind::kCd;
    // The size check keeps a lone quote from counting as both ends, where size() - 2 would wrap
    // around.
    if (args.size() >= 2 && args.front() == '"' && args.back() == '"') {
      args = args.substr(1, args.size() - 2);
    }
    command->folder.assign(args);
    return true;
  }
  if (word == "dir") {
    command->kind = Command::Kind::kDir;
    return parse_dir_arguments(args, command, complaint);
  }
  *complaint = "Bad command or file name";
  return false;
}

}  // namespace quoplem::interpreter
