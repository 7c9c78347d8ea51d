/*
 * Routes the played stream's transport packets by PID to up to three consumers: the PMT parser
 * that lists the subtitle streams, the teletext page store, and a DVB subtitle decoder that exists
 * only while a DVB stream is chosen. Select tears down and rebuilds that decoder and the routed
 * PIDs under the same lock PushBlock holds for a whole block, so the data thread never sees a
 * half-made choice.
 */
#include "subtitles/SubtitleTap.h"

#include "ts/TSPacket.h"

namespace vantoro::subtitles {

TSubtitleTap::TSubtitleTap(uint16_t pmtPid, uint16_t serviceId, uint16_t teletextPid, const core::MonotonicClock& clock)
    : clock_(clock), info_(pmtPid, serviceId), teletextPid_(teletextPid) {}

void TSubtitleTap::PushBlock(const uint8_t* data, size_t size) {
  std::lock_guard lock(mutex_);
  // Steps in whole packet-size strides; a trailing partial packet is dropped, and any stride whose
  // first byte is not the sync byte is skipped rather than resynchronised.
  for (size_t i = 0; i + ts::kTSPacketSize <= size; i += ts::kTSPacketSize) {
    const uint8_t* p = data + i;
    if (p[0] != ts::kTSSyncByte) continue;
    const uint16_t pid = ts::PacketPID(p);
    const std::span<const uint8_t> packet(p, ts::kTSPacketSize);
    if (pid == info_.PMTPID()) info_.PushPacket(packet);
    // A zero teletext PID means none is known yet; Select can fill it in from a chosen teletext
    // entry.
    if (pid == teletextPid_ && teletextPid_ != 0) teletext_.PushPacket(packet);
    if (decoder_ && pid == subtitlePid_) decoder_->PushPacket(packet);
  }
}

void TSubtitleTap::SetPosition(TPlaybackPosition position) {
  std::lock_guard lock(mutex_);
  position_ = std::move(position);
  if (decoder_) decoder_->SetPosition(position_);
}

void TSubtitleTap::Select(int index) {
  // The list is copied once, so the index is checked against the same snapshot the entry is taken
  // from.
  const auto streams = Streams();
  {
    std::lock_guard lock(mutex_);
    // The old decoder and PID go before the branch, so an out-of-range index leaves no decoder and
    // PID 0.
    decoder_.reset();
    subtitlePid_ = 0;
    if (index < 0 || index >= static_cast<int>(streams.size())) {
      selected_ = -1;
    } else {
      selected_ = index;
      chosen_ = streams[static_cast<size_t>(index)];
      if (chosen_.kind == kSubEntryDVB) {
        decoder_ = std::make_unique<TSubDecoder>(kSubKindDVB, clock_);
        decoder_->SetPageFilter(chosen_.key);
        if (position_) decoder_->SetPosition(position_);
        subtitlePid_ = chosen_.PID;
      } else if (chosen_.kind == kSubEntryTeletext && teletextPid_ == 0) {
        // A teletext choice only adopts its PID when the constructor gave none; its page is then
        // read from the page store, not from a decoder.
        teletextPid_ = chosen_.PID;
      }
    }
  }
  // Runs after the lock is released, so the callback can call ChosenPID without locking the same
  // mutex twice.
  if (choiceChanged_) choiceChanged_();
}

uint16_t TSubtitleTap::ChosenPID() const {
  std::lock_guard lock(mutex_);
  return selected_ >= 0 ? chosen_.PID : 0;
}

}  // namespace vantoro::subtitles
