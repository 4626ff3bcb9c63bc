#include "report/run.h"

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "listing/layout.h"
#include "report/listing_capture.h"
#include "report/listing_scan.h"
#include "report/run_command.h"
#include "report/target_date.h"

QUOPLEM_FAILURE_SITES(1);

namespace quoplem {
namespace {

constexpr std::string_view kProgramName = "QUOPLEM ";
constexpr long kIdleSteps = 200L * 1000L;
constexpr std::string_view kWaiting = "Waiting for another run on this drive to end...\n";

// " in module QUOPLEM  at address SSSS:OOOO", built without taking memory, so that
// the report can be written also when memory has run out.
class LocationText {
 public:
  LocationText(std::uint16_t segment, std::uint16_t offset) {
    std::size_t at = 0;
    for (std::string_view part : {kInModule, kProgramName, kAtAddress}) {
      for (char c : part) bytes_[at++] = c;
    }
    at = put_hex4(segment, at);
    bytes_[at++] = ':';
    put_hex4(offset, at);
  }
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

 private:
  static constexpr std::string_view kInModule = " in module ";
  static constexpr std::string_view kAtAddress = " at address ";

  std::size_t put_hex4(std::uint16_t value, std::size_t at) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) bytes_[at++] = kDigits[(value >> shift) & 0xF];
    return at;
  }

  std::array<char, kInModule.size() + kProgramName.size() + kAtAddress.size() + 9> bytes_{};
};

// A count the compiler may not drop: its duration depends on the machine, as meant.
void idle_pause() {
  volatile long count = kIdleSteps;
  while (count > 0) count = count - 1;
}

}  // namespace

std::uint16_t code_segment_of_this_run() {
  auto address = reinterpret_cast<std::uintptr_t>(&code_segment_of_this_run);
  return static_cast<std::uint16_t>((address >> 4) & 0xFFFF);
}

Run::Run(RunEnvironment& environment)
    : env(environment),
      console(environment.screen, environment.streams, environment.kind),
      file_table(environment.file_system) {
  interpreter = interpreter_path(env.environment, env.builtin_interpreter, &interpreter_is_builtin);
  if (!interpreter.empty() && interpreter.front() != '/') {
    // Unknown start folder: the start then fails rather than run a program of that
    // name from wherever the run stands.
    interpreter = env.start_folder.empty() ? std::string() : env.start_folder + "/" + interpreter;
  }
}

void Run::lock_drive() {
  // Before the console is taken, so that the line shows on the user's terminal and
  // the first clear takes it away; a drive that could not be opened is not locked,
  // and the change to the root then fails.
  if (env.drive.fd < 0) return;
  env.file_system.lock_folder(env.drive.fd, [this] { env.streams.write_err(kWaiting); });
}

void Run::release_drive() {
  if (env.drive.fd < 0) return;
  env.file_system.close(env.drive.fd);
  env.drive.fd = -1;
}

void Run::steps() {
  console.clear_screen();
  change_to_root(*this);
  console.set_foreground(4, kSites.here());
  std::optional<Text> date = settle_target_date(*this);
  if (!date) {
    date_turned_away_ = true;  // the normal end, with the status of a usage error
    return;
  }
  target_date = *std::move(date);
  capture_listing(*this);
  if (scan_listing(*this) == ScanEnd::kInputEnded) return;  // the listing stays
  discard_listing(*this);
}

int Run::execute() {
  try {
    lock_drive();
    console.take_over();
    steps();
  } catch (const EndBySignal& stop) {
    // An interrupt key ended the interpreter: the run ends as a signal would end it.
    env.file_system.remove_as_on_signal();
    end_run();
    end_signal_ = stop.signal;
    return 128 + stop.signal;
  } catch (const Failure& failure) {
    return with_output_noted(fail_run(failure));
  } catch (const std::bad_alloc&) {
    return with_output_noted(
        fail_run(Failure{.message = msg::kOutOfMemory, .site = kSites.here()}));
  }
  int status = end_run();
  return with_output_noted(date_turned_away_ ? 2 : status);
}

int Run::with_output_noted(int status) {
  // The console is given back: everything the run wrote has gone out, or was refused.
  env.streams.flush();
  cause.output_refused = env.streams.output_refused();
  return exit_status(status, cause);
}

void Run::say_older_listing() {
  if (listing_complaint.empty()) return;
  // Where the interpreter's complaint would stand: the screen is handed over for it,
  // and the program's output goes on below it.
  console.hand_over();
  env.streams.write_err("quoplem: the listing command failed (" + listing_complaint +
                        "); the report above was read from an older " +
                        std::string(listing::kFileName) + "\n");
  console.take_back();
  listing_complaint.clear();
}

int Run::end_run() {
  // Before the console's handlers go; a run that ends early leaves its listing.
  env.file_system.keep_on_signal();
  file_table.close_all();
  say_older_listing();
  console.give_back();
  release_drive();
  return 0;
}

int Run::fail_run(const Failure& failure) {
  env.file_system.keep_on_signal();
  console.report_line_end();
  console.report_text(failure.message);
  bool ordinary = failure.kind == FailureKind::kOrdinary;
  if (ordinary) {
    console.report_text(LocationText(env.code_segment, failure.site.offset()).view());
  }
  console.report_line_end();
  file_table.close_all();
  say_older_listing();
  if (ordinary && env.kind.input_is_console && env.kind.output_is_console) {
    console.report_line_end();
    console.report_text("Hit any key to return to system");
    console.flush();  // shown before the pause
    idle_pause();
    env.keyboard.discard_typed();
    env.keyboard.wait_key();
    console.report_line_end();
  }
  console.give_back();
  release_drive();
  return 1;
}

void write_plain_report(Streams& streams, const Failure& failure, std::uint16_t code_segment) {
  streams.write_out("\r\n");
  streams.write_out(failure.message);
  if (failure.kind == FailureKind::kOrdinary) {
    streams.write_out(LocationText(code_segment, failure.site.offset()).view());
  }
  streams.write_out("\r\n");
}

}  // namespace quoplem
