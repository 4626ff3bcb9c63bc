// Standard input, output and error as the process's own: a closed one would be taken
// by the next file opened, and what is meant for it would reach that file.
#pragma once

namespace quoplem {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null. Called first in
// main, before anything opens a file. False when /dev/null cannot be had: the process
// must then end at once, with no file open.
bool claim_standard_descriptors();

}  // namespace quoplem
