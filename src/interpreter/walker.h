// The walk: every folder beneath a start folder, depth first and in name order, read by
// as many threads as asked, with a bounded number of folders open and no recursion,
// however deep or long the paths.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "interpreter/folder.h"

namespace quoplem::interpreter {

// Receives the folders of a walk in listing order.
class FolderSink {
 public:
  // What prepare() keeps on one reading thread from folder to folder. The walk owns
  // each thread's: it has it made by new_scratch() on that thread before the thread's
  // first prepare() (memory that runs out there is std::bad_alloc, as in prepare()),
  // and frees it when the thread ends or the walk is over.
  class Scratch {
   public:
    virtual ~Scratch() = default;
  };

  virtual ~FolderSink() = default;
  // Null when prepare() needs none.
  virtual std::unique_ptr<Scratch> new_scratch() { return nullptr; }
  // Called once for each folder before on_folder, on the thread that read it, which
  // may run beside other reading threads and beside on_folder: work that needs only
  // the folder's own contents, stored in the sink's fields of `contents` for
  // on_folder.
  // `scratch` is the reading thread's own, from new_scratch().
  virtual void prepare(FolderContents* contents, Scratch* scratch) {
    (void)contents;
    (void)scratch;
  }
  // One folder and its entries, one call at a time and each call seeing what the one
  // before did, on whichever thread of the walk has read the folder needed next (the
  // start folder on the thread that called walk()). The start folder comes first with
  // depth 0 and an empty name; a folder of depth d > 0 lies in the most recent folder
  // of depth d - 1. Each folder comes before the folders beneath it, and those follow
  // in name order, each with everything beneath it before the next. Returning false
  // ends the walk. Memory that runs out in it is std::bad_alloc with nothing changed:
  // the same folder is then handed over again.
  virtual bool on_folder(std::size_t depth, std::string_view name,
                         const FolderContents& contents) = 0;
};

struct WalkOptions {
  bool subfolders = true;  // false: the start folder alone
  // Descriptors open at once, the start folder's included; at least 3 are used. 0:
  // as many as RLIMIT_NOFILE leaves beside those open when the walk starts (less one),
  // at most kMaxOpen.
  std::size_t max_open = 0;
  // How a folder is reached from an ancestor when its parent holds no descriptor:
  // true, with a few names per openat2 that may cross no symbolic link and no mount
  // (one name per call where openat2 is missing); false, one name per call always.
  bool path_opens = true;
  // Threads that read folders, the calling thread included; 1 reads on the calling
  // thread alone. Fewer are used when max_open leaves too few descriptors for them, or
  // when a thread cannot be had; and a thread whose memory runs out ends, the walk
  // going on with the others.
  std::size_t threads = 1;
  // The test build's (walk_hooks.h); empty in the shipped one.
  WalkHooks hooks{};
};

inline constexpr std::size_t kMaxOpen = 4096;

// The thread count for a walk: `setting` (the value of QUOPLEM_WALK_THREADS) when it is
// a number from 1 up (at most 1,024), else every processor this process may run on.
std::size_t walk_threads(const char* setting);

// Walks from the folder open as `start_fd` (which stays the caller's). Folders beneath
// it are entered when they lie on its mount; a folder that may not be read, or that
// vanishes or is replaced by a link meanwhile, is passed over with everything beneath
// it, and so is a mount point (listed in its parent, not entered). The walk holds the
// names of the folders still to be listed and their ancestors, the open folders, and
// the entries of a bounded number of folders read ahead of the sink.
//
// When a descriptor cannot be had (EMFILE, ENFILE), the walk gives up one of its own
// where it can, and else waits while it has others open. When memory runs out on a
// helper thread, that thread ends; on the calling thread, every helper ends, and what
// they read ahead is read again when its turn comes.
//
// Returns 0 when the walk went through. Else the errno that kept the start folder from
// being read (the sink then got nothing), or the errno of a failure that lost entries
// and ended the walk early: one for which passes_over() is false, or ENOMEM when memory
// ran out on the calling thread alone.
int walk(int start_fd, const WalkOptions& options, FolderSink* sink);

// The interpreter's complaint for what walk() returned.
const char* walk_failure_text(int error);

}  // namespace quoplem::interpreter
