// One run of the program: what it takes from the system, its state, its steps in
// order and its two ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.h"
#include "console/console.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/system.h"
#include "report/files.h"
#include "report/text.h"

namespace quoplem {

struct RunEnvironment {
  Screen& screen;
  Keyboard& keyboard;
  Streams& streams;
  Clock& clock;
  FileSystem& files;
  Processes& processes;
  bool input_is_console = false;
  bool output_is_console = false;
  std::vector<std::string> environment;  // NAME=value entries, in order
  std::string command_tail;              // the arguments joined with single blanks
  std::string drive_root;                // the folder that stands for the drive
  std::string builtin_interpreter;       // used when no entry names one
  std::uint16_t code_segment = 0;        // first number of every failure location
};

class Run {
 public:
  explicit Run(RunEnvironment& environment);

  // The whole run, from taking the console over to the end. Returns the exit status:
  // 0 after the normal end, 1 after the fatal failure report.
  int execute();

  // The report of a failure, the pause, and the end; returns the exit status.
  int fail_run(const Failure& failure);
  // The normal end; returns the exit status.
  int end_run();

  RunEnvironment& env;
  Console console;
  FileTable files;
  Text target_date;

 private:
  void steps();
};

// The first number of failure locations: where the system placed the program's code.
std::uint16_t code_segment_of_this_run();

}  // namespace quoplem
