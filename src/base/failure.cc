/*
 * Packs the caller's arguments into a Failure and throws it by value.
 */
#include "base/failure.h"

namespace quoplem {

// Only a view is kept, so the text must outlive the unwinding.
void raise_failure(std::string_view message, Site site, FailureKind kind) {
  throw Failure{.message = message, .kind = kind, .site = site};
}

void raise_refusal(std::string_view message, int error, Site site) {
  throw Failure{.message = message, .site = site, .error = error};
}

}  // namespace quoplem
