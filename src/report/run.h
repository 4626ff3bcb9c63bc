// One run of the program: what it takes from the system, its state, its steps in
// order and its two ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.h"
#include "console/console.h"
#include "platform/drive.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/system_interfaces.h"
#include "platform/terminal/kind.h"
#include "report/failure_cause.h"
#include "report/file_table.h"
#include "report/text.h"

namespace quoplem {

struct RunEnvironment {
  Screen& screen;
  Keyboard& keyboard;
  Streams& streams;
  Clock& clock;
  FileSystem& file_system;
  Processes& processes;
  const TerminalKind& kind;              // decided once, at the start
  std::vector<std::string> environment;  // NAME=value entries, in order
  std::string command_tail;              // the arguments joined with single blanks
  DriveRoot drive;                       // the folder that stands for the drive, open
                                         // (platform/drive.h); the run's to close, which
                                         // releases the drive lock
  std::string builtin_interpreter;       // used when no entry names one
  std::uint16_t code_segment = 0;        // first number of every failure location
  std::string start_folder;              // where the program started; empty if unknown
};

// Thrown when the interpreter was ended by an interrupt key: the run ends at once,
// and the process by the same signal, as the user asked.
struct EndBySignal {
  int signal = 0;
};

class Run {
 public:
  explicit Run(RunEnvironment& environment);

  // The whole run, from taking the console over to the end. Returns the exit status:
  // 0 after the normal end, 2 after a date turned away, 1 after the fatal failure
  // report or when the system refused standard output in part or whole, 128 + the
  // signal when the process is to end by end_signal().
  int execute();

  RunEnvironment& env;
  Console console;
  FileTable file_table;
  Text target_date;
  // Fixed before any change of folder: a relative COMSPEC is taken from the folder
  // the program started in, never from the drive root.
  std::string interpreter;
  bool interpreter_is_builtin = false;
  // What the listing command complained of although a listing was then opened: the
  // report shows an older listing, and the scan's clear took the complaint away. Said
  // again on standard error at the end of the run, before the pause of a failure.
  std::string listing_complaint;
  // Why the run failed, as the system told it, and what became of its output: for
  // standard error once the terminal is given back (cause_lines()).
  FailureCause cause;

  // After execute(): the signal the process is to end by; 0 for none.
  int end_signal() const { return end_signal_; }

 private:
  void steps();
  // The report of a failure, the pause, and the end; returns the exit status.
  int fail_run(const Failure& failure);
  // The normal end; returns the exit status.
  int end_run();
  // `status` once standard output has had all it is given (FailureCause::output_refused).
  int with_output_noted(int status);
  void say_older_listing();
  // One run at a time on a drive: held from before "cd\" to the end, by the drive
  // root's descriptor, which every command's interpreter shares.
  void lock_drive();
  void release_drive();

  int end_signal_ = 0;
  bool date_turned_away_ = false;
};

// The report of a failure as plain bytes on standard output, for when memory ran out
// before the console was there; writes without taking memory.
void write_plain_report(Streams& streams, const Failure& failure, std::uint16_t code_segment);

// The first number of failure locations: where the system placed the program's code.
std::uint16_t code_segment_of_this_run();

}  // namespace quoplem
