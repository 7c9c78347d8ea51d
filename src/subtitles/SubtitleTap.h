#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "subtitles/SubDecoder.h"
#include "subtitles/SubInfo.h"
#include "subtitles/TeleParser.h"

// What a player keeps of the teletext and subtitles of the service it
// plays: the teletext page store, the subtitle streams its PMT lists, and
// the decoder of the stream the user chose (DVB subtitles; a teletext
// subtitle page is read from the page store).
//
// Threads: PushBlock on the player's data thread; the rest on the UI
// thread. The choice is guarded against the data thread by one lock taken
// per block.

namespace vantoro::subtitles {

class TSubtitleTap {
 public:
  TSubtitleTap(uint16_t pmtPid, uint16_t serviceId, uint16_t teletextPid, const core::MonotonicClock& clock);

  // Whole transport packets of the played stream.
  void PushBlock(const uint8_t* data, size_t size);

  TTeleParser& Teletext() { return teletext_; }
  std::vector<TSubInfoEntry> Streams() const { return info_.Entries(); }
  // Chooses a stream of Streams() (-1: none). A teletext page also needs
  // its PID's packets, which the tap then takes.
  void Select(int index);
  int Selected() const { return selected_; }
  const TSubInfoEntry* SelectedEntry() const { return selected_ >= 0 ? &chosen_ : nullptr; }
  // The PID the chosen stream is read from (0: none); any thread. A device
  // that filters PIDs must deliver it.
  uint16_t ChosenPID() const;
  // Called (outside the tap's lock) after every Select; set before packets
  // flow.
  void SetChoiceChanged(std::function<void()> changed) { choiceChanged_ = std::move(changed); }
  // The decoder of a chosen DVB stream; null otherwise. UI thread.
  TSubDecoder* Decoder() { return decoder_.get(); }
  void SetPosition(TPlaybackPosition position);

 private:
  const core::MonotonicClock& clock_;
  TTeleParser teletext_;
  TSubInfo info_;
  uint16_t teletextPid_;
  TPlaybackPosition position_;
  std::function<void()> choiceChanged_;

  mutable std::mutex mutex_;  // the choice, against the data thread
  int selected_ = -1;
  TSubInfoEntry chosen_;
  uint16_t subtitlePid_ = 0;
  std::unique_ptr<TSubDecoder> decoder_;
};

}  // namespace vantoro::subtitles
