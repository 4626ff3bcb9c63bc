// The failure a step raises, which ends the run with the fatal failure report.
#pragma once

#include <cstdint>
#include <string_view>

namespace quoplem {

// The place in the program that called an operation which can fail.
struct Site {
  const char* file = "";
  unsigned line = 0;

  // Builtins rather than std::source_location, which not every tool's compiler has.
  // Cheap, as it is taken on every call of an operation that can fail.
  static constexpr Site here(const char* file = __builtin_FILE(),
                             unsigned line = __builtin_LINE()) {
    return Site{file, line};
  }

  // The number shown for the place: fixed per place, each source file owning its own
  // range of 4,096 lines.
  std::uint16_t offset() const;
};

enum class FailureKind { kOrdinary, kSystemLevel };

// Thrown by any step that fails; the run sequence reports it and ends the run.
struct Failure {
  std::string_view message;  // always one of the fixed texts below
  FailureKind kind = FailureKind::kOrdinary;
  Site site;
};

[[noreturn]] void raise_failure(std::string_view message, Site site,
                                FailureKind kind = FailureKind::kOrdinary);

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
