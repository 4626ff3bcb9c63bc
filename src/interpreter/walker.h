// The walk: every folder beneath a start folder, depth first and in name order, with a
// bounded number of folders open and no recursion, however deep or long the paths.
#pragma once

#include <cstddef>
#include <string_view>

#include "interpreter/folder.h"

namespace quoplem::interpreter {

/// Receives the folders of a walk in listing order.
class FolderSink {
 public:
  virtual ~FolderSink() = default;
  /// One folder and its entries. The start folder comes first with depth 0 and an empty
  /// name; a folder of depth d > 0 lies in the most recent folder of depth d - 1. Each
  /// folder comes before the folders beneath it, and those follow in name order, each
  /// with everything beneath it before the next. Returning false ends the walk.
  virtual bool on_folder(std::size_t depth, std::string_view name,
                         const FolderContents& contents) = 0;
};

struct WalkOptions {
  bool subfolders = true;      // false: the start folder alone
  std::size_t max_open = 128;  // folders open at once, the start folder included; >= 2
  /// How a folder whose descriptor was given up is reached again from its nearest open
  /// ancestor: true, with a few names per openat2 that may cross no symbolic link and
  /// no mount (falling back to one name per call where openat2 is missing); false, one
  /// name per openat always.
  bool path_opens = true;
};

/// Walks from the folder open as `start_fd` (which stays the caller's). Folders beneath
/// it are entered when they lie on its file system and are not mount points; a folder
/// that cannot be opened or read is passed over, and so is everything beneath it. The
/// walk holds only the names of the folders still to be listed, the open folders and
/// the entries of one folder.
///
/// Returns 0, or the errno that kept the start folder from being read (the sink then got
/// nothing).
///
/// Reading a folder (ReadFolder) is apart from keeping the order here, so that readers
/// on other threads may later fill the contents of pending folders ahead of the writer.
int walk(int start_fd, const WalkOptions& options, FolderSink* sink);

}  // namespace quoplem::interpreter
