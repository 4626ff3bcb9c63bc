// The system's clock and time zone, as the program's Clock.
#pragma once

#include "platform/system_interfaces.h"

namespace quoplem {

class PosixClock : public Clock {
 public:
  Date today() override;
};

}  // namespace quoplem
