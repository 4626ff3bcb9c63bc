// The listing file: what quoplem-cmd writes and quoplem reads, the one contract
// between the two programs. Its file, its lines and the columns of an entry line:
//
//   Directory of /home/ann/projects
//
//   NOTES    TXT      1234 12-20-26  10:05a
//   OLD          <DIR>     03-02-25   9:00a
//           1 file(s)          1234 bytes
//
// Every line ends with CR LF. Summary, total and free-space lines begin with
// kPassedOver, which is how the scan knows to pass them over.
#pragma once

#include <cstddef>
#include <string_view>

namespace quoplem::listing {

// The listing's name in the drive root, exactly so.
inline constexpr std::string_view kFileName = "dir.lis";

// The columns of one field of an entry line, counted from 1.
struct Field {
  std::size_t start;
  std::size_t width;
  // Where it begins and ends (one past it) as offsets into the line.
  constexpr std::size_t offset() const { return start - 1; }
  constexpr std::size_t end() const { return start - 1 + width; }
  // The field in `line`: shorter, or empty, where the line ends first.
  constexpr std::string_view of(std::string_view line) const {
    return offset() < line.size() ? line.substr(offset(), width) : std::string_view();
  }
};

// Name and extension in capitals, padded with blanks; the size right-aligned (a folder
// shows "<DIR>" from its first column); the date mm-dd-yy; the time "h:mma" or
// "hh:mmp", right-aligned. The columns between the fields are blanks.
inline constexpr Field kName{1, 8};
inline constexpr Field kExtension{10, 3};
inline constexpr Field kSize{14, 9};
inline constexpr Field kDate{24, 8};
inline constexpr Field kTime{33, 7};
// The length of every entry line.
inline constexpr std::size_t kEntryWidth = kTime.end();

static_assert(kExtension.start == kName.end() + 2 && kSize.start == kExtension.end() + 2 &&
                  kDate.start == kSize.end() + 2 && kTime.start == kDate.end() + 2,
              "one blank column between fields");

// The listing file's own entry, which the scan passes over: no other name shows so.
inline constexpr std::string_view kOwnName = "DIR     ";
inline constexpr std::string_view kOwnExtension = "LIS";
static_assert(kOwnName.size() == kName.width && kOwnExtension.size() == kExtension.width);

// A folder's header line: this, then the folder's path. The scan knows one by its
// name field, the lead's first eight characters.
inline constexpr std::string_view kHeaderLead = "Directory of ";
inline constexpr std::string_view kHeaderMark = kHeaderLead.substr(0, kName.width);

// How every line that is neither a header nor an entry begins.
inline constexpr std::string_view kPassedOver = "   ";

inline constexpr std::string_view kLineEnd = "\r\n";

// The longest line the scan takes (without its line end); the writer keeps within it.
inline constexpr std::size_t kMaxLine = 32766;

}  // namespace quoplem::listing
