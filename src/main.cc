// quoplem: lists the files of the drive that were saved on one date.
//
// The run, in order (report/run.cc):
//   lock the drive, take the console over   report/run.cc, console/console.cc
//   clear the screen                        console/console.cc
//   "cd\" through the interpreter, then     report/listing_capture.cc, run_command.cc
//     stand in the drive root
//   colour 4, settle the target date        report/target_date.cc
//   announce, the listing command, open     report/listing_capture.cc, run_command.cc
//   heading, scan, trailer                  report/listing_scan.cc, listing_reader.cc,
//                                           poll_key.cc
//   close and delete the listing            report/listing_capture.cc, file_table.cc
//   the end, or the failure report          report/run.cc, base/failure.h
//   why it failed, on standard error once   report/failure_cause.*
//     the terminal is given back
// The program's texts are report/text.*, its open files report/file_table.*; the
// listing's layout, which the interpreter writes and the scan reads, listing/layout.h.
// The run talks to the system through the interfaces of platform/system_interfaces.h,
// platform/screen.h and platform/keyboard.h; beneath them, in platform/:
//   posix_streams.*      standard input and output, the output held to a line's end
//   posix_clock.*        today's date
//   posix_file_system.*  the files, from the drive root once the run stands in it
//   posix_processes.*    the interpreter's process: its start, the signals passed on
//                        to it, the wait for it
//   installed_layout.*   where this program stands, and the interpreter built with it
//   signals.*            the signal handlers, installed once at the start, and the
//                        hooks the steps arm in them
//   screen_model.*       the screen as the console keeps it: cells, position, colours
//   terminal/            the terminal as the screen and the keyboard, in one state,
//                        put back as the user had it on every way out; kind.* what the
//                        terminal and the standard streams are
//   held_output.*        output held to a line's end and written in one write
//   child_notes.*        what our interpreter tells the program: its temporary file,
//                        its complaint
//   removal_on_signal.*  the listing removed when a signal ends the run
//   drive.*              the folder that stands for the drive, held open
//   file_identity.*      a file by its device and inode: the check that it is the same
//   syscalls.*           the system calls, retried and whole
//   standard_descriptors.*  descriptors 0-2 the process's own, closed ones on /dev/null
//   cp437.*              code page 437 and its glyphs
// The interpreter, a program of its own, is in interpreter/ (its map: its main.cc).
#include <unistd.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/build_info.h"
#include "platform/drive.h"
#include "platform/installed_layout.h"
#include "platform/posix_clock.h"
#include "platform/posix_file_system.h"
#include "platform/posix_processes.h"
#include "platform/posix_streams.h"
#include "platform/signals.h"
#include "platform/standard_descriptors.h"
#include "platform/syscalls.h"
#include "platform/terminal/kind.h"
#include "platform/terminal/terminal.h"
#include "report/run.h"

// Failures outside the run's own steps (memory that ran out before it began).
QUOPLEM_FAILURE_SITES(0xF);

namespace {

using namespace quoplem;

constexpr std::string_view kUsage =
    "Usage: quoplem [mm-dd-yy]\n"
    "Lists the files of the drive saved on one date (today without one).\n"
    "\n"
    "Environment:\n"
    "  QUOPLEM_DRIVE         the folder that stands for the drive (else HOME)\n"
    "  COMSPEC               the command interpreter (else quoplem's own)\n"
    "  NO_COLOR              when set and not empty, no colour is sent\n"
    "  QUOPLEM_WALK_THREADS  how many threads the listing walk uses\n"
    "\n"
    "  -h, --help            show this text and end\n"
    "  -V, --version         show the version and end\n";

// The command tail: the arguments joined with single blanks.
std::string command_tail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail.append(argv[i]);
  }
  return tail;
}

// No date is spelled so: these are answered before any step, the terminal untouched.
std::optional<std::string> answer_for(const std::string& tail) {
  if (tail == "--help" || tail == "-h") return std::string(kUsage);
  if (tail == "--version" || tail == "-V") {
    return "quoplem " + std::string(build_info::kVersion) + "\n";
  }
  return std::nullopt;
}

int run_program(std::string tail, const char* argv0, PosixStreams& streams) {
  TerminalKind kind = terminal_kind_of_this_process();
  if (!kind.output_shared) streams.write_out_on_signal();
  Terminal terminal(kind);
  PosixClock clock;
  PosixFileSystem file_system;
  PosixProcesses processes;

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  // Opened once, here: the run goes on through this descriptor, never by its path.
  DriveRoot drive = open_drive_root();

  RunEnvironment env{.screen = terminal,
                     .keyboard = terminal,
                     .streams = streams,
                     .clock = clock,
                     .file_system = file_system,
                     .processes = processes,
                     .kind = kind,
                     .environment = std::move(environment),
                     .command_tail = std::move(tail),
                     .drive = std::move(drive),
                     .builtin_interpreter = builtin_interpreter(executable_path(argv0)),
                     .code_segment = code_segment_of_this_run(),
                     .start_folder = xgetcwd()};
  Run run(env);
  int status = run.execute();
  // The console is given back by now; the process ends as the interpreter did.
  if (run.end_signal() != 0) {
    streams.flush();
    signals::end_by(run.end_signal());
  }
  streams.write_err(cause_lines(run.cause));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file, which would otherwise take a closed one's number.
  if (!claim_standard_descriptors()) return 1;
  signals::install(signals::Handlers::kAll);
  PosixStreams streams;
  try {
    std::string tail = command_tail(argc, argv);
    if (std::optional<std::string> answer = answer_for(tail)) {
      streams.write_out(*answer);
      streams.flush();
      const FailureCause cause{.output_refused = streams.output_refused()};
      streams.write_err(cause_lines(cause));
      return exit_status(0, cause);
    }
    return run_program(std::move(tail), argc > 0 ? argv[0] : nullptr, streams);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the run's own steps (the terminal, the environment, the
    // end of the run): the same report, without a console to pause on.
    write_plain_report(streams, Failure{.message = msg::kOutOfMemory, .site = kSites.here()},
                       code_segment_of_this_run());
    streams.flush();
    return 1;
  }
}
