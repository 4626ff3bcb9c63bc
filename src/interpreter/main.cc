// quoplem-cmd: the command interpreter that quoplem runs as "quoplem-cmd /C command".
//
// Map of the program:
//   interpreter.*       carries out one command with all of the below
//   command.*           parses the command line: cd, dir, switches, "> FILE" / ">> FILE"
//   output_file.*       the redirection's file: refuses links, read-only files and
//                       anything but regular files; a new file stands under its name
//                       only when whole
//   walker.*            walks the folders depth first on every processor, handing them
//                       over in order
//   walk_descriptors.*  the walk's open folders, within RLIMIT_NOFILE
//   walk_node.h         a folder as the walk knows it
//   work_queues.*       the walk's queues of folders to read and where idle threads sleep
//   beneath.*           opens a folder beneath another without crossing a link or a mount
//   folder.*            reads and sorts one folder's entries
//   walk_hooks.*        what the tests make happen in a walk, in the test build alone
//   short_name.*        the 8.3 name shown for each entry
//   listing_writer.*    the listing writer: each folder's lines, in the walk's order
//   output_buffer.*     the listing's output, gathered into large writes
//   local_clock.h       local time for the entries, the time zone looked up once a day
//   listing_format.*    the lines of the listing, in the layout of listing/layout.h
//   progress.*          the live count on the terminal while a long listing is written
// Beneath it, listing/ (the listing's layout, which quoplem's scan reads) and platform/
// (the drive, a file's identity, code page 437, the notes to quoplem, the signal
// handlers and their hooks, the standard descriptors, the system calls). The tests'
// helpers are in tests/support/.
#include <new>
#include <string>
#include <string_view>

#include "interpreter/interpreter.h"
#include "platform/signals.h"
#include "platform/standard_descriptors.h"
#include "platform/syscalls.h"

int main(int argc, char** argv) {
  // Before anything opens a file: the listing must never become standard output.
  if (!quoplem::claim_standard_descriptors()) return 1;
  // Whatever a command leaves half made (its output file, its count on the terminal)
  // is undone by the hooks it arms, when a signal ends the process.
  quoplem::signals::install(quoplem::signals::Handlers::kEnding);
  // Only "/C command": run one command and end.
  if (argc < 3 || (std::string(argv[1]) != "/C" && std::string(argv[1]) != "/c")) {
    constexpr std::string_view kUsage = "Usage: quoplem-cmd /C command\r\n";
    quoplem::xwrite_all(2, kUsage.data(), kUsage.size());
    return 2;
  }
  // Words after the command text belong to it, as if given in one.
  std::string text = argv[2];
  for (int i = 3; i < argc; ++i) {
    text += ' ';
    text += argv[i];
  }
  try {
    return quoplem::interpreter::run_command_line(text);
  } catch (const std::bad_alloc&) {
    // Whatever the command had made is undone on the way here (its output file too).
    constexpr std::string_view kOutOfMemory = "Out of memory\r\n";
    quoplem::xwrite_all(2, kOutOfMemory.data(), kOutOfMemory.size());
    return 1;
  }
}
