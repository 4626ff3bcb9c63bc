// The walk: every folder beneath a start folder, depth first and in name order, with a
// bounded number of folders open and no recursion, however deep or long the paths.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "interpreter/folder.h"

namespace quoplem::interpreter {

/// Receives the folders of a walk in listing order.
class FolderSink {
 public:
  virtual ~FolderSink() = default;
  /// Called once for each folder before on_folder, on the thread that read it, which
  /// may run beside other readers and beside on_folder: work that needs only the
  /// folder's own contents, kept in `contents->prepared` for on_folder.
  virtual void prepare(FolderContents* contents) { (void)contents; }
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
  /// Threads that read folders, the calling thread included; 1 reads on the calling
  /// thread alone. Fewer are used when max_open leaves too few descriptors for them.
  std::size_t threads = 1;
  /// Called on the reading thread with each folder beneath the start folder just before
  /// it is opened (depth and name as on_folder gets them); lets tests act on the tree
  /// in the middle of a walk.
  std::function<void(std::size_t depth, std::string_view name)> before_open;
};

/// The thread count for a walk: `setting` (the value of QUOPLEM_WALK_THREADS) when it is
/// a number from 1 up, else the processors this process may run on, at most
/// kDefaultMaxThreads; beyond that more threads stop paying.
inline constexpr std::size_t kDefaultMaxThreads = 8;
std::size_t walk_threads(const char* setting);

/// Walks from the folder open as `start_fd` (which stays the caller's). Folders beneath
/// it are entered when they lie on its file system and are not mount points; a folder
/// that cannot be opened or read is passed over, and so is everything beneath it. The
/// walk holds only the names of the folders still to be listed, the open folders and
/// the entries of one folder.
///
/// Returns 0, or the errno that kept the start folder from being read (the sink then got
/// nothing).
///
/// With several threads, folders are opened and read ahead of the sink in a bounded
/// window, while the sink gets them on the calling thread in the same order as with one.
int walk(int start_fd, const WalkOptions& options, FolderSink* sink);

}  // namespace quoplem::interpreter
