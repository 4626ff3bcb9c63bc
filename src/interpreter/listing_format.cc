#include "interpreter/listing_format.h"

#include <array>
#include <cstring>

namespace quoplem::interpreter {

using listing::kDate;
using listing::kEntryWidth;
using listing::kExtension;
using listing::kLineEnd;
using listing::kName;
using listing::kPassedOver;
using listing::kSize;
using listing::kTime;

namespace {

static_assert(sizeof(ShownName::chars) == kName.width + kExtension.width);
static_assert(kDate.width == 8 && kTime.width == 7, "as format_entry writes them");

// The largest size the size field shows in bytes: all its columns digits.
constexpr std::uint64_t kLargestInBytes = [] {
  std::uint64_t largest = 1;
  for (std::size_t i = 0; i < kSize.width; ++i) largest *= 10;
  return largest - 1;
}();

// "00" to "99": two digits a step, as every entry line writes a size, a date and a time.
constexpr std::array<char, 200> kPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

void put_two_digits(int value, char* out) {
  std::memcpy(out, &kPairs[static_cast<std::size_t>(value % 100) * 2], 2);
}

// The digits of `value`, the last just before `end`; what stands before them is left.
void put_number(std::uint64_t value, char* end) {
  while (value >= 100) {
    end -= 2;
    std::memcpy(end, &kPairs[static_cast<std::size_t>(value % 100) * 2], 2);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, &kPairs[static_cast<std::size_t>(value) * 2], 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
}

// `value` right-aligned in exactly `width` columns; it fits.
void put_number(std::uint64_t value, std::size_t width, char* out) {
  std::memset(out, ' ', width);
  put_number(value, out + width);
}

// `value` right-aligned in `width` columns; a wider number takes what it needs.
void append_number(std::uint64_t value, std::size_t width, std::string* out) {
  std::array<char, 24> digits;
  char* end = digits.data() + digits.size();
  char* begin = end;
  do {
    *--begin = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  auto n = static_cast<std::size_t>(end - begin);
  if (n < width) out->append(width - n, ' ');
  out->append(begin, n);
}

bool showable(const std::tm& when) {
  // The year is not checked because its last two digits exist for any value.
  return when.tm_mon >= 0 && when.tm_mon <= 11 && when.tm_mday >= 1 && when.tm_mday <= 31 &&
         when.tm_hour >= 0 && when.tm_hour <= 23 && when.tm_min >= 0 && when.tm_min <= 59;
}

}  // namespace

void format_size(std::uint64_t size, char* out) {
  if (size <= kLargestInBytes) {
    put_number(size, kSize.width, out);
    return;
  }
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  std::uint64_t scaled = size;
  for (char unit : kUnits) {
    scaled = scaled / 1024 + (scaled % 1024 != 0 ? 1 : 0);
    if (scaled <= kLargestInBytes / 10 || unit == 'T') {
      put_number(scaled, kSize.width - 1, out);
      out[kSize.width - 1] = unit;
      return;
    }
  }
}

void format_entry(const ShownName& name, bool folder, std::uint64_t size, const std::tm& when,
                  char* out) {
  std::memset(out, ' ', kEntryWidth);
  name.name().copy(out + kName.offset(), kName.width);
  name.extension().copy(out + kExtension.offset(), kExtension.width);
  if (folder) {
    constexpr std::string_view kFolderMark = "<DIR>";
    kFolderMark.copy(out + kSize.offset(), kFolderMark.size());
  } else if (size <= kLargestInBytes) {
    put_number(size, out + kSize.end());  // the columns are blank already
  } else {
    format_size(size, out + kSize.offset());
  }
  if (!showable(when)) {
    kTimeUnknown.copy(out + kDate.offset(), kTimeUnknown.size());
    return;
  }
  // mm-dd-yy
  char* date = out + kDate.offset();
  put_two_digits(when.tm_mon + 1, date);
  date[2] = '-';
  put_two_digits(when.tm_mday, date + 3);
  date[5] = '-';
  // tm_year + 1900 overflows an int for the last years a tm can hold.
  std::int64_t year = std::int64_t{when.tm_year} + 1900;
  put_two_digits(static_cast<int>((year % 100 + 100) % 100), date + 6);
  // " hh:mmx", or "  h:mmx" for a one-digit hour
  int hour = when.tm_hour % 12 == 0 ? 12 : when.tm_hour % 12;
  char* t = out + kTime.offset();
  if (hour >= 10) t[1] = static_cast<char>('0' + hour / 10);
  t[2] = static_cast<char>('0' + hour % 10);
  t[3] = ':';
  put_two_digits(when.tm_min, t + 4);
  t[6] = when.tm_hour < 12 ? 'a' : 'p';
}

void append_header(std::string_view path, std::string* out) {
  constexpr std::string_view kLead = listing::kHeaderLead;
  constexpr std::string_view kCut = "...";
  out->append(kLead);
  if (kLead.size() + path.size() <= listing::kMaxLine) {
    out->append(path);
  } else {
    std::size_t keep = listing::kMaxLine - kLead.size() - kCut.size();
    out->append(kCut);
    out->append(path.substr(path.size() - keep));
  }
  out->append(kLineEnd);
}

namespace {

// "   N file(s)    B bytes": a folder's summary and the totals differ only in the
// width of the count.
void append_count_line(std::uint64_t files, std::size_t files_width, std::uint64_t bytes,
                       std::string* out) {
  out->append(kPassedOver);
  append_number(files, files_width, out);
  out->append(" file(s) ");
  append_number(bytes, 12, out);
  out->append(" bytes");
  out->append(kLineEnd);
}

}  // namespace

void append_folder_summary(std::uint64_t files, std::uint64_t bytes, std::string* out) {
  append_count_line(files, 6, bytes, out);
}

void append_totals(std::uint64_t files, std::uint64_t bytes, std::string* out) {
  out->append(kPassedOver);
  out->append("  Total files listed:");
  out->append(kLineEnd);
  append_count_line(files, 7, bytes, out);
}

void append_free(std::uint64_t bytes, std::string* out) {
  out->append(kPassedOver);
  append_number(bytes, 28, out);
  out->append(" bytes free");
  out->append(kLineEnd);
}

}  // namespace quoplem::interpreter
