/*
 * Keeps the user's subtitle choices in the borrowed settings. Preference() reads the language and
 * hearing-impaired keys. Remember() stores one choice per channel as text in the "Subtitles"
 * section, and Recall() hands that same text to Parse. The key is the name ChannelName() builds
 * from the channel's tuning record.
 */
#include "ui/SubtitleMemory.h"

#include "app/Settings.h"
#include "channels/BaseChannel.h"
#include "core/Text.h"

namespace vantoro::ui {

subtitles::TSubtitlePreference SubtitleMemory::Preference() const {
  // Only the language goes through core::Trim; the hearing-impaired flag is passed on as read.
  return {std::string(core::Trim(settings_.Read(app::keys::SubtitleLanguage))),
          settings_.Read(app::keys::SubtitleHearingImpaired)};
}

std::optional<subtitles::TRememberedSubtitle> SubtitleMemory::Recall(const std::string& channel) const {
  if (channel.empty()) return std::nullopt;
  // A channel never remembered reads as the empty default, which goes to Parse like any stored
  // text.
  return subtitles::TRememberedSubtitle::Parse(settings_.ReadString(kSubtitleChoiceSection, channel, ""));
}

void SubtitleMemory::Remember(const std::string& channel, const subtitles::TRememberedSubtitle& choice) {
  // An empty name writes nothing, so Recall's empty-name check never misses a stored entry.
  if (!channel.empty()) settings_.WriteString(kSubtitleChoiceSection, channel, choice.ToText());
}

std::string SubtitleMemory::ChannelName(const channels::TBaseChannel& channel) {
  const channels::TTuningRecord& r = channel.Rec;
  return std::to_string(r.TunerType + 1) + "-" + std::to_string(r.OrbitalPos) + "-" + std::to_string(r.Frequency) + "-" +
         std::to_string(r.SID);
}

}  // namespace vantoro::ui
