/*
 * Steps a channel position with wrap-around at both ends. StepReceivable repeats StepPosition
 * until the predicate accepts a position or the walk arrives back at the start.
 */
#include "controller/ChannelStep.h"

namespace vantoro::controller {

int StepPosition(int position, int step, int count) {
  if (count <= 0 || position < 0 || position >= count) return -1;
  const int next = position + step;
  if (next >= count) return 0;
  if (next < 0) return count - 1;
  return next;
}

int StepReceivable(int position, int step, int count, const std::function<bool(int)>& receivable) {
  if (count <= 0 || position < 0 || position >= count) return -1;
  // Example: with count 5, position 4 and step +1, it tries 0, 1, 2 and 3, then stops back at 4.
  for (int p = StepPosition(position, step, count); p != position; p = StepPosition(p, step, count))
    if (receivable(p)) return p;
  return position;
}

}  // namespace vantoro::controller
