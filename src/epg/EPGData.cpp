/*
 * Rows and cells of the on-screen guide: each channel row holds its events in append order,
 * trimmed so cells never overlap.
 */
#include "epg/EPGData.h"

#include <algorithm>

namespace vantoro::epg {

void TEPGChannel::Append(TEPGEvent e) {
  if (!events_.empty()) {
    TEPGEvent& previous = events_.back();
    // Compared in whole milliseconds; a cell 20:00 + 90 min followed by one at 21:00 becomes 60
    // min, and a later event starting earlier leaves duration 0.
    if (MillisecondsOf(previous.start + previous.duration) > MillisecondsOf(e.start))
      previous.duration = std::max(0.0, e.start - previous.start);
  }
  events_.push_back(std::move(e));
}

int TEPGChannel::EventAt(TDateTime t) const {
  const int64_t ms = MillisecondsOf(t);
  for (size_t i = 0; i < events_.size(); ++i)
    if (MillisecondsOf(events_[i].start + events_[i].duration) > ms) return static_cast<int>(i);
  return -1;
}

TEPGChannel& TEPGData::AddChannel(std::string name) {
  channels_.push_back(std::make_unique<TEPGChannel>(std::move(name)));
  return *channels_.back();
}

}  // namespace vantoro::epg
