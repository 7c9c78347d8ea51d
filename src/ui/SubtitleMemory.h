#pragma once

#include <optional>
#include <string>

#include "subtitles/SubtitleChoice.h"

namespace vantoro::app {
class TSettings;
}
namespace vantoro::channels {
class TBaseChannel;
}

// Where the subtitle choices live in "dvboptions.ini": the preferred
// language ("General"), and per channel the stream the user chose last, in
// the section "Subtitles" under what the channel is tuned by ("2-192-11494-
// 28006": tuner type + 1, orbital position, frequency, service id). These
// stay while the PMT and SDT fill in the channel's transport stream and
// network ids, and are the same for the channel's audio variants. UI thread.

namespace vantoro::ui {

inline constexpr const char* kSubtitleChoiceSection = "Subtitles";

class SubtitleMemory {
 public:
  explicit SubtitleMemory(app::TSettings& settings) : settings_(settings) {}

  subtitles::TSubtitlePreference Preference() const;
  // Nothing for a channel without a choice (or an empty name: a file).
  std::optional<subtitles::TRememberedSubtitle> Recall(const std::string& channel) const;
  void Remember(const std::string& channel, const subtitles::TRememberedSubtitle& choice);

  static std::string ChannelName(const channels::TBaseChannel& channel);

 private:
  app::TSettings& settings_;
};

}  // namespace vantoro::ui
