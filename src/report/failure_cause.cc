/*
 * Turns the record of a failed run into lines for standard error, and settles the exit status.
 * cause_lines() appends what is known in a fixed order: interpreter start, listing signal, drive,
 * refused output. A number left at 0 or a step left at kNone adds no line, so an untouched record
 * gives an empty string.
 */
#include "report/failure_cause.h"

#include <cstring>
#include <string_view>

namespace quoplem {
namespace {

// A path as a line of its own may show it: a control byte cannot act on the terminal.
std::string shown(std::string_view path) {
  std::string out = "'";
  // The cast keeps bytes from 0x80 up out of the test where char is signed, so UTF-8 names stay
  // whole while "\x1b[2J" becomes "?[2J".
  for (char c : path) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  out.push_back('\'');
  return out;
}

std::string origin_text(DriveOrigin origin) {
  switch (origin) {
    case DriveOrigin::kQuoplemDrive:
      return "named by QUOPLEM_DRIVE";
    case DriveOrigin::kHome:
      return "the home folder";
    case DriveOrigin::kNone:
      break;
  }
  return "named by nothing";
}

std::string drive_line(const FailureCause& cause) {
  // An errno wins over the interpreter's own words.
  const std::string why = cause.error != 0 ? std::strerror(cause.error) : cause.reason;
  if (cause.drive_step == DriveStep::kEnter && cause.path.empty()) {
    return "quoplem: no folder stands for the drive: QUOPLEM_DRIVE and HOME are not set, and "
           "the password database names no home folder\n";
  }
  std::string line = "quoplem: cannot ";
  switch (cause.drive_step) {
    case DriveStep::kEnter:
      line += "enter the drive ";
      break;
    case DriveStep::kWrite:
      line += "write ";
      break;
    case DriveStep::kOpen:
      line += "open ";
      break;
    case DriveStep::kDelete:
      line += "delete ";
      break;
    case DriveStep::kNone:
      return {};
  }
  line += shown(cause.path);
  if (cause.drive_step != DriveStep::kEnter) line += " in the drive";
  line += " (" + origin_text(cause.origin) + ")";
  if (!why.empty()) line += ": " + why;
  return line + "\n";
}

std::string signal_line(int signal) {
  // sigabbrev_np() gives "KILL" without the prefix, and null for a signal it has no name for,
  // which is then shown by number.
  const char* name = sigabbrev_np(signal);
  std::string line = "quoplem: the listing command was ended by signal ";
  line += name != nullptr ? "SIG" + std::string(name) : std::to_string(signal);
  line += " (" + std::string(strsignal(signal)) + ")\n";
  return line;
}

}  // namespace

std::string cause_lines(const FailureCause& cause) {
  std::string lines;
  if (cause.start_error != 0) {
    lines += "quoplem: cannot start the interpreter " + shown(cause.interpreter) + ": " +
             std::strerror(cause.start_error) + "\n";
  }
  if (cause.listing_signal != 0) lines += signal_line(cause.listing_signal);
  lines += drive_line(cause);
  if (cause.output_refused != 0) {
    lines += "quoplem: write error: " + std::string(std::strerror(cause.output_refused)) + "\n";
  }
  return lines;
}

int exit_status(int status, const FailureCause& cause) {
  // Only a 0 is replaced: a 2 stays 2 when the output is refused as well.
  return status == 0 && cause.output_refused != 0 ? 1 : status;
}

}  // namespace quoplem
