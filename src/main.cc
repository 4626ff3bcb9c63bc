// quoplem: lists the files of the drive that were saved on one date.
//
// The run, in order (report/run.cc):
//   clear the screen                        console/console.cc
//   "cd\" through the interpreter, then     report/listing_capture.cc
//     stand in the drive root
//   colour 4, settle the target date        report/target_date.cc
//   announce, "dir /-p/s > dir.lis", open   report/listing_capture.cc
//   heading, scan, trailer                  report/listing_scan.cc, listing_reader.cc
//   close and delete the listing            report/listing_capture.cc, files.cc
// The terminal, keyboard, files and processes are in platform/; the interpreter,
// a program of its own, in interpreter/.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/posix_system.h"
#include "platform/terminal.h"
#include "report/run.h"

int main(int argc, char** argv) {
  using namespace quoplem;
  Terminal terminal;
  PosixStreams streams;
  LocalClock clock;
  PosixFileSystem files;
  PosixProcesses processes;

  // The command tail: the arguments joined with single blanks.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail.append(argv[i]);
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);

  RunEnvironment env{terminal,
                     terminal,
                     streams,
                     clock,
                     files,
                     processes,
                     fd_is_console(STDIN_FILENO),
                     fd_is_console(STDOUT_FILENO),
                     std::move(environment),
                     std::move(tail),
                     drive_root(),
                     executable_folder() + "/quoplem-cmd",
                     code_segment_of_this_run()};
  Run run(env);
  return run.execute();
}
