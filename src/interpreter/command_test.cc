/*
 * Checks parse_command through two tables, one of lines it must accept and one of lines it must
 * refuse. Accepted lines are compared field by field with the expected Command, refused ones by
 * the exact complaint. Each row is parsed into fresh objects, and its text is printed on failure.
 */
#include "interpreter/command.h"

#include "gtest/gtest.h"

namespace quoplem::interpreter {
namespace {

using Kind = Command::Kind;

// One accepted line and the value expected in each field of Command; an empty string stands for a
// folder or output that was not given.
struct Good {
  const char* text;
  Kind kind;
  const char* folder;
  bool subfolders;
  const char* output;
  bool append;
};

// The rows vary case, blanks, gluing and quoting. In "dir>>dir.lis /s" the switch follows the file
// name, so it is found only if parsing goes on after the redirection.
TEST(CommandTest, AcceptedForms) {
  const Good cases[] = {
      {"cd\\", Kind::kCd, "\\", false, "", false},
      {"cd \\", Kind::kCd, "\\", false, "", false},
      {"CD\\", Kind::kCd, "\\", false, "", false},
      {"  cd   sub\\deeper  ", Kind::kCd, "sub\\deeper", false, "", false},
      {"cd..", Kind::kCd, "..", false, "", false},
      {"chdir \"my folder\"", Kind::kCd, "my folder", false, "", false},
      {"cd", Kind::kCd, "", false, "", false},
      {"dir", Kind::kDir, "", false, "", false},
      {"dir /-p/s > dir.lis", Kind::kDir, "", true, "dir.lis", false},
      {"DIR /S /P", Kind::kDir, "", true, "", false},
      {"dir /p /-P", Kind::kDir, "", false, "", false},
      {"dir/s>dir.lis", Kind::kDir, "", true, "dir.lis", false},
      {"dir /s >> dir.lis", Kind::kDir, "", true, "dir.lis", true},
      {"dir>>dir.lis /s", Kind::kDir, "", true, "dir.lis", true},
      {"dir > \"my list.txt\"", Kind::kDir, "", false, "my list.txt", false},
      {"", Kind::kNone, "", false, "", false},
      {"   ", Kind::kNone, "", false, "", false},
  };
  for (const Good& c : cases) {
    Command command;
    std::string complaint;
    // ASSERT ends the test at the first refused line, because the fields mean nothing after a
    // failed parse; the EXPECT checks below let the remaining fields and rows run.
    ASSERT_TRUE(parse_command(c.text, &command, &complaint)) << c.text << ": " << complaint;
    EXPECT_EQ(command.kind, c.kind) << c.text;
    EXPECT_EQ(command.folder, c.folder) << c.text;
    EXPECT_EQ(command.subfolders, c.subfolders) << c.text;
    EXPECT_EQ(command.output, c.output) << c.text;
    EXPECT_EQ(command.append, c.append) << c.text;
  }
}

// "cdx" and "directory" show that a command word must match whole, and "/ps" that letters cannot
// share one slash. "/-p/x" names only the switch at fault.
TEST(CommandTest, Complaints) {
  const std::pair<const char*, const char*> cases[] = {
      {"format c:", "Bad command or file name"}, {"cdx", "Bad command or file name"},
      {"directory", "Bad command or file name"}, {"dir | more", "Bad command or file name"},
      {"dir < x", "Bad command or file name"},   {"> x", "Bad command or file name"},
      {"dir /q", "Invalid switch - /q"},         {"dir /-p/x", "Invalid switch - /x"},
      {"dir /ps", "Invalid switch - /ps"},       {"dir /", "Invalid switch - /"},
      {"dir sub", "Invalid parameter - sub"},    {"dir >", "Syntax error"},
      {"dir > a > b", "Syntax error"},
  };
  for (const auto& [text, expected] : cases) {
    Command command;
    std::string complaint;
    EXPECT_FALSE(parse_command(text, &command, &complaint)) << text;
    EXPECT_EQ(complaint, expected) << text;
  }
}

}  // namespace
}  // namespace quoplem::interpreter
