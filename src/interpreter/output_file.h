// Opening the file named in "> FILE" or ">> FILE" without harm to anything else.
#pragma once

#include <string>

namespace quoplem::interpreter {

/// Opens `name` (relative to the current folder) for writing: replaced (emptied) or,
/// with `append`, written at its end; created with mode 0666 less the umask when it
/// does not exist. Refused, with nothing written or changed:
/// - a symbolic link (never followed, whatever it points to),
/// - anything but a regular file (a folder, a fifo, a device, a socket),
/// - a file whose owner-write bit is off: it counts as read-only, also for the
///   superuser. The check comes before any change to the file.
/// Returns the descriptor, or -1 with the complaint (without a line end) in
/// `complaint`: "Access denied" for the refusals above, "File creation error" when the
/// file cannot be created or opened for another reason.
int open_output_file(const std::string& name, bool append, std::string* complaint);

}  // namespace quoplem::interpreter
