#include "base/failure.h"

namespace quoplem {

void raise_failure(std::string_view message, Site site, FailureKind kind) {
  throw Failure{.message = message, .kind = kind, .site = site};
}

}  // namespace quoplem
