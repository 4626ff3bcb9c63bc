#include "report/run.h"

#include <cstdint>
#include <new>

#include "report/listing_capture.h"
#include "report/listing_scan.h"
#include "report/target_date.h"

namespace quoplem {
namespace {

constexpr std::string_view kProgramName = "QUOPLEM ";
constexpr long kIdleSteps = 200L * 1000L;

std::string hex4(std::uint16_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value = static_cast<std::uint16_t>(value >> 4);
  }
  return s;
}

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
      console(environment.screen, environment.streams),
      files(environment.files) {}

void Run::steps() {
  console.clear_screen();
  change_to_root(*this);
  console.set_foreground(4);
  settle_target_date(*this);
  capture_listing(*this);
  scan_listing(*this);
  discard_listing(*this);
}

int Run::execute() {
  try {
    console.take_over(env.output_is_console);
    steps();
  } catch (const EndRun&) {
    return end_run();
  } catch (const Failure& failure) {
    return fail_run(failure);
  } catch (const std::bad_alloc&) {
    return fail_run(Failure{msg::kOutOfMemory, FailureKind::kOrdinary, Site::here()});
  }
  return end_run();
}

int Run::end_run() {
  files.close_all();
  console.give_back();
  return 0;
}

int Run::fail_run(const Failure& failure) {
  console.report_line_end();
  console.report_text(failure.message);
  bool ordinary = failure.kind == FailureKind::kOrdinary;
  if (ordinary) {
    std::string where = " in module ";
    where.append(kProgramName).append(" at address ");
    where.append(hex4(env.code_segment)).append(":").append(hex4(failure.site.offset()));
    console.report_text(where);
  }
  console.report_line_end();
  files.close_all();
  if (ordinary && env.input_is_console && env.output_is_console) {
    console.report_line_end();
    console.report_text("Hit any key to return to system");
    idle_pause();
    env.keyboard.discard_typed();
    env.keyboard.wait_key();
    console.report_line_end();
  }
  console.give_back();
  return 1;
}

}  // namespace quoplem
