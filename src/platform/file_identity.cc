/*
 * Takes a file's identity from fstat and compares two of them, so that two failed looks never
 * count as a match.
 */
#include "platform/file_identity.h"

namespace quoplem {

std::optional<FileIdentity> identity_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identity_of(st);
}

bool same_file(int a, int b) {
  std::optional<FileIdentity> first = identity_of(a);
  std::optional<FileIdentity> second = identity_of(b);
  return first && second && *first == *second;
}

}  // namespace quoplem
