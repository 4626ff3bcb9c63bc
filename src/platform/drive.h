// The drive: the folder that stands for the root of the current drive, held by a
// descriptor from the moment it is found. Whatever is done in it later goes through that
// descriptor, so a folder renamed meanwhile never sends a program to another place.
#pragma once

#include <string>
#include <string_view>

namespace quoplem {

// What named the drive: QUOPLEM_DRIVE, or the home folder (HOME, or the password
// database's entry); nothing when neither did.
enum class DriveOrigin { kNone, kQuoplemDrive, kHome };

struct DriveRoot {
  // The folder, open for reading (or only by its place, where it may not be read); -1
  // when it cannot be opened. The caller's to close.
  int fd = -1;
  // With fd: its absolute, canonical path as it was when opened, which headers show
  // however the drive was written. Without: as given, empty when nothing names one.
  std::string path;
  int error = 0;  // without fd: the errno of the open that failed, if one did
  DriveOrigin origin = DriveOrigin::kNone;
};

// The folder named by QUOPLEM_DRIVE when set and not empty, otherwise by HOME,
// otherwise by the password database's entry, opened once. A folder that moves between
// its open and the look at its path counts as one that cannot be opened.
DriveRoot open_drive_root();

// The entry in the interpreter's environment that names the descriptor by which quoplem
// hands it the drive root; QUOPLEM_DRIVE then holds that folder's path.
inline constexpr std::string_view kDriveFdEntryName = "QUOPLEM_DRIVE_FD";

// In the interpreter: the drive root handed down by quoplem when there is one (the
// descriptor is then the program's, never to be closed: it holds the drive lock),
// else open_drive_root(). `handed_down` tells which.
DriveRoot inherited_drive_root(bool* handed_down);

}  // namespace quoplem
