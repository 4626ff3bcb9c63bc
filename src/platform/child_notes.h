// What quoplem's own interpreter tells the program that started it, through a pipe
// that the program hands down and names in the child's environment: the temporary
// file it is writing (so that the program can remove exactly that file if the child
// dies without a chance to), and the complaint it showed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quoplem::child_notes {

// The environment entry's name; its value is the descriptor's number.
inline constexpr std::string_view kEntryName = "QUOPLEM_NOTES_FD";

// The child's end: the descriptor named by the entry, or -1 without a usable one.
int descriptor_from_environment();

// A temporary file made at `path` (relative to the folder the child started in).
// Never blocks; a note that does not fit is dropped.
void note_temporary(int fd, dev_t device, ino_t inode, std::string_view path);
// A complaint shown to the user, without its line end. Never blocks.
void note_complaint(int fd, std::string_view text);

// The bytes of each note.
std::string temporary_note(std::uint64_t device, std::uint64_t inode, std::string_view path);
std::string complaint_note(std::string_view text);

struct Temporary {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string path;
};

struct Notes {
  std::vector<Temporary> temporaries;
  std::string complaint;  // the last one; empty for none
};

// The notes in `bytes` as the child wrote them; anything malformed is passed over.
Notes parse(std::string_view bytes);

}  // namespace quoplem::child_notes
