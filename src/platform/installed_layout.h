// Where the programs stand: the running executable, and the interpreter built with it.
#pragma once

#include <string>

namespace quoplem {

// The running executable's own path, symbolic links resolved: /proc/self/exe, else
// `argv0` (looked up in PATH when it has no slash); empty if unknown.
std::string executable_path(const char* argv0);

// Where the interpreter built with the program stands: beside the executable (the
// build tree), else where an installation puts it from the executable's folder
// (build_info::kInstalledInterpreterFolder, ../libexec/quoplem by default). When
// neither is there, the installation's path, the last one looked for; empty for an
// unknown executable.
std::string builtin_interpreter(const std::string& executable);

}  // namespace quoplem
