// The walk with several reading threads ahead of one sink.
#pragma once

#include <cstddef>

#include "interpreter/walker.h"

namespace quoplem::interpreter {

/// walk() with `threads` readers, the calling thread among them, for a walk of
/// subfolders. Folders are opened and read (and prepared by the sink) ahead of the sink
/// in a window of a bounded number of folders and entries; the sink gets them on the
/// calling thread in the order of the walk on one thread. Descriptors open at once stay
/// within options.max_open, which must be at least 4 * threads + 2.
int walk_in_parallel(int start_fd, const WalkOptions& options, std::size_t threads,
                     FolderSink* sink);

}  // namespace quoplem::interpreter
