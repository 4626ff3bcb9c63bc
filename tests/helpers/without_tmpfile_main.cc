// without-tmpfile PROGRAM [ARGUMENT...]: runs PROGRAM where no file system can make a
// file without a name (O_TMPFILE fails with EOPNOTSUPP), as on one that cannot.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/refuse_opens.h"

int main(int argc, char** argv) {
  using quoplem::test_support::refuse_opens;
  using quoplem::test_support::tmpfile_bits;
  if (argc < 2) {
    std::fputs("usage: without-tmpfile PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  if (!refuse_opens(tmpfile_bits(), EOPNOTSUPP)) {
    std::fprintf(stderr, "without-tmpfile: seccomp: %s\n", std::strerror(errno));
    return 126;
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "without-tmpfile: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
