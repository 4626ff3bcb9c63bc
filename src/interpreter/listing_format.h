// The lines of a directory listing, laid out in the columns that the scan cuts.
//
//   Directory of /home/ann/projects
//
//   NOTES    TXT      1234 12-20-26  10:05a
//   OLD          <DIR>     03-02-25   9:00a
//           1 file(s)          1234 bytes
//
// Every line ends with CR LF. Summary, total and free-space lines begin with at least
// three blanks, which is how the scan knows to pass them over.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "interpreter/short_name.h"

namespace quoplem::interpreter {

inline constexpr std::size_t kEntryWidth = 39;
// The longest line the scan takes (without its line end).
inline constexpr std::size_t kMaxLine = 32766;

// The nine columns of a size: up to 999,999,999 the bytes right-aligned; above, the
// size in K, M, G or T (each 1,024 of the one before, rounded up) as eight columns of
// digits and the letter, in the first unit where it fits.
void format_size(std::uint64_t size, char* out9);

// Date and time columns (24-39) of a time that has no calendar date: a failed
// conversion leaves std::tm{}, whose day 0 no date has. Without "-" as its third and
// sixth characters it can never equal a date asked for.
inline constexpr std::string_view kTimeUnknown = "?\?/?\?/??  ??:???";

// The 39 characters of an entry: name 1-8, extension 10-12, size or "<DIR>" 14-22,
// date mm-dd-yy 24-31 (the year's last two digits, for any year), time 33-39 as
// "h:mma" / "hh:mmp" right-aligned (0 h is 12a, 12 h is 12p); the other columns
// blank. `when` is the local modification time; one with a field out of range (as
// std::tm{}) is shown as kTimeUnknown.
void format_entry(const ShownName& name, bool folder, std::uint64_t size, const std::tm& when,
                  char* out39);

// "Directory of " and `path` (code page 437). A path too long for the scan's line
// limit keeps its end and begins with "..." instead.
void append_header(std::string_view path, std::string* out);

// The summary line of one folder; the files and their bytes.
void append_folder_summary(std::uint64_t files, std::uint64_t bytes, std::string* out);

// "Total files listed:" and the line with all files and bytes of the walk.
void append_totals(std::uint64_t files, std::uint64_t bytes, std::string* out);

// The last line of every listing: the bytes free on the drive's file system.
void append_free(std::uint64_t bytes, std::string* out);

}  // namespace quoplem::interpreter
