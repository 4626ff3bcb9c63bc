// The failure a step raises, which ends the run with the fatal failure report.
#pragma once

#include <cstdint>
#include <string_view>

namespace quoplem {

// The place in the program that called an operation which can fail: the range of
// its source file and its line there. Sites come from SiteRange::here(); Site{} is
// no place (the tests'). Four bytes without padding: a constant that costs one
// instruction on every call of an operation that can fail, as the scan makes two a line.
struct Site {
  std::uint16_t range = 0;
  std::uint16_t line = 0;

  // The number shown for the place: the range as the top digit, the line (modulo
  // 4,096) below it.
  std::uint16_t offset() const {
    return static_cast<std::uint16_t>((unsigned{range} << 12) | (line & 0xFFFu));
  }
};

// The location numbers of the calls in one source file, declared at its top with
// QUOPLEM_FAILURE_SITES: a file's numbers stay what they are however it is named or
// moved.
struct SiteRange {
  std::uint16_t range;  // 1 to 15

  // The site of the call on this line. A builtin rather than std::source_location,
  // which not every tool's compiler has.
  constexpr Site here(unsigned line = __builtin_LINE()) const {
    return Site{range, static_cast<std::uint16_t>(line)};
  }
};

// Declares, outside any namespace, the range of this source file as kSites. A range
// is one file's: a second file of the same program that takes it fails to link.
#define QUOPLEM_FAILURE_SITES(range)                                     \
  extern const int quoplem_failure_sites_##range;                        \
  const int quoplem_failure_sites_##range = (range);                     \
  static_assert((range) >= 1 && (range) <= 15, "one hexadecimal digit"); \
  namespace {                                                            \
  constexpr ::quoplem::SiteRange kSites{(range)};                        \
  }                                                                      \
  static_assert(true)

enum class FailureKind { kOrdinary, kSystemLevel };

// Thrown by any step that fails; the run sequence reports it and ends the run.
struct Failure {
  std::string_view message;  // always one of the fixed texts below
  FailureKind kind = FailureKind::kOrdinary;
  Site site;
  int error = 0;  // the system's reason (errno) when it refused; 0 when none is known
};

[[noreturn]] void raise_failure(std::string_view message, Site site,
                                FailureKind kind = FailureKind::kOrdinary);
// An ordinary failure for a refusal of the system, which keeps its errno.
[[noreturn]] void raise_refusal(std::string_view message, int error, Site site);

namespace msg {
inline constexpr std::string_view kIllegalFunctionCall = "Illegal function call";
inline constexpr std::string_view kOutOfMemory = "Out of memory";
inline constexpr std::string_view kOutOfStringSpace = "Out of string space";
inline constexpr std::string_view kInputPastEnd = "Input past end of file";
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kPathNotFound = "Path not found";
inline constexpr std::string_view kFileAlreadyOpen = "File already open";
inline constexpr std::string_view kPermissionDenied = "Permission denied";
inline constexpr std::string_view kAccessError = "Path/File access error";
inline constexpr std::string_view kDeviceUnavailable = "Device unavailable";
inline constexpr std::string_view kOutOfPaper = "Out of paper";
inline constexpr std::string_view kDeviceFault = "Device fault";
inline constexpr std::string_view kDeviceTimeout = "Device timeout";
inline constexpr std::string_view kDiskNotReady = "Disk not ready";
inline constexpr std::string_view kDiskMediaError = "Disk-media error";
inline constexpr std::string_view kDeviceIoError = "Device I/O error";
inline constexpr std::string_view kArenaError = "DOS memory-arena error";
inline constexpr std::string_view kFarHeapCorrupt = "Far heap corrupt";
}  // namespace msg

}  // namespace quoplem
