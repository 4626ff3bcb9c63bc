// Carrying out one command line: cd and dir, with their output and complaints.
#pragma once

#include <string_view>

namespace quoplem::interpreter {

// Runs `text` as the command interpreter does after "/C". Output goes to standard
// output or to the redirection's file; each complaint goes to standard error as one
// line ending in CR LF.
// - cd\ and cd \ change this process's folder to the drive root (platform/drive.h); a
//   folder beginning with "\" is taken from the drive root, any other from the current
//   folder ("\" also separating names); cd alone prints the current folder. A folder
//   that cannot be entered gives "Invalid directory".
// - dir lists the current folder, with /S every folder beneath it (walker.h,
//   listing_writer.h). /P is accepted and does not pause: the output is meant for a file.
// With a redirection the output stands under its file's name only when the command
// succeeded (output_file.h); any signal that ends the process while it runs (SIGINT,
// SIGTERM, SIGHUP, SIGUSR1, SIGXFSZ...) first removes the unfinished file. Each
// complaint is also noted to the program that started us (platform/child_notes.h).
// Returns the exit status: 0 when done, 1 after a complaint.
int run_command_line(std::string_view text);

}  // namespace quoplem::interpreter
