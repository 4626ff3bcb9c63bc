// The drive: the folder that stands for the root of the current drive.
#pragma once

#include <string>

namespace quoplem {

// QUOPLEM_DRIVE when set and not empty, otherwise HOME, otherwise the home folder of
// the password database's entry; empty when none of them gives one. Made absolute
// and canonical (symbolic links resolved) when it exists.
std::string drive_root();

}  // namespace quoplem
