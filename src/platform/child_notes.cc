#include "platform/child_notes.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "platform/syscalls.h"

namespace quoplem::child_notes {
namespace {

// One write, whole or not at all: a pipe takes up to PIPE_BUF bytes in one piece, so
// a reader never sees half a note next to another.
void put(int fd, const std::string& record) {
  if (fd < 0 || record.size() > PIPE_BUF) return;
  int saved = errno;
  xwrite_all(fd, record.data(), record.size());
  errno = saved;
}

bool parse_number(std::string_view* text, std::uint64_t* value) {
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), *value);
  if (error != std::errc() || end == text->data() + text->size() || *end != ' ') return false;
  text->remove_prefix(static_cast<std::size_t>(end - text->data()) + 1);
  return true;
}

}  // namespace

int descriptor_from_environment() {
  const char* value = std::getenv(std::string(kEntryName).c_str());
  if (value == nullptr || *value == '\0') return -1;
  int fd = -1;
  std::string_view text(value);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd < 3) return -1;
  // Only a pipe: a number that names some other file is not ours to write to.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  return fd;
}

std::string temporary_note(std::uint64_t device, std::uint64_t inode, std::string_view path) {
  std::string record = "T" + std::to_string(device) + " " + std::to_string(inode) + " ";
  record.append(path);
  record.push_back('\0');
  return record;
}

std::string complaint_note(std::string_view text) {
  std::string record = "C";
  record.append(text);
  record.push_back('\0');
  return record;
}

void note_temporary(int fd, dev_t device, ino_t inode, std::string_view path) {
  put(fd, temporary_note(device, inode, path));
}

void note_complaint(int fd, std::string_view text) { put(fd, complaint_note(text)); }

Notes parse(std::string_view bytes) {
  Notes notes;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    if (end == std::string_view::npos) break;  // cut short: not a note
    std::string_view record = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (record.empty()) continue;
    char kind = record.front();
    record.remove_prefix(1);
    if (kind == 'C') {
      notes.complaint.assign(record);
    } else if (kind == 'T') {
      Temporary t;
      if (parse_number(&record, &t.device) && parse_number(&record, &t.inode) && !record.empty()) {
        t.path.assign(record);
        notes.temporaries.push_back(std::move(t));
      }
    }
  }
  return notes;
}

}  // namespace quoplem::child_notes
