// The lines of a directory listing, written in the layout of listing/layout.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "interpreter/short_name.h"
#include "listing/layout.h"

namespace quoplem::interpreter {

// The size field of a size: the bytes right-aligned where they fit; else the size in K,
// M, G or T (each 1,024 of the one before, rounded up) as digits and the letter, in the
// first unit where it fits.
void format_size(std::uint64_t size, char* out);

// The date and time fields, and the blank between them, of a time that has no calendar
// date: a failed conversion leaves std::tm{}, whose day 0 no date has. Without "-" as
// its third and sixth characters it can never equal a date asked for.
inline constexpr std::string_view kTimeUnknown = "?\?/?\?/??  ??:???";
static_assert(kTimeUnknown.size() == listing::kEntryWidth - listing::kDate.offset());

// The listing::kEntryWidth characters of an entry: the name, the extension, the size
// or "<DIR>", the date (the year's last two digits, for any year) and the time (0 h is
// 12a, 12 h is 12p). `when` is the local modification time; one with a field out of
// range (as std::tm{}) is shown as kTimeUnknown.
void format_entry(const ShownName& name, bool folder, std::uint64_t size, const std::tm& when,
                  char* out);

// The header line of the folder at `path` (code page 437). A path too long for the
// scan's line limit keeps its end and begins with "..." instead.
void append_header(std::string_view path, std::string* out);

// The summary line of one folder; the files and their bytes.
void append_folder_summary(std::uint64_t files, std::uint64_t bytes, std::string* out);

// "Total files listed:" and the line with all files and bytes of the walk.
void append_totals(std::uint64_t files, std::uint64_t bytes, std::string* out);

// The last line of every listing: the bytes free on the drive's file system.
void append_free(std::uint64_t bytes, std::string* out);

}  // namespace quoplem::interpreter
