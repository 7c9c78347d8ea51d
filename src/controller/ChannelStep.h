#pragma once

#include <functional>

namespace vantoro::controller {

// Channel up and down over the list positions 0..count-1, step +1 or -1.
// Both answer -1 when there is nothing to step from: an empty list or no
// current position.

// The next position, wrapping past either end.
int StepPosition(int position, int step, int count);

// While a recording holds a device: the first position in the direction of
// the step, wrapping, whose channel can be received; the start position
// when none can.
int StepReceivable(int position, int step, int count, const std::function<bool(int)>& receivable);

}  // namespace vantoro::controller
