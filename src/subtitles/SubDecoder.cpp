/*
 * Carries subtitle data from transport stream packets to a format decoder at the right time.
 * PushPacket reassembles one PES at a time from TS payloads; Queue strips the PES header and uses
 * DelayOf to give the payload a due time on the decoder's millisecond clock, then appends it to
 * the pending deque under mutex_. Tick takes due items off that deque and hands them to the
 * display set SetKind created, or clears an expired display; NextEvent tells the owner when to
 * call Tick next. Flush drops pending items and the timing reference and wipes the painted area.
 */
#include "subtitles/SubDecoder.h"

#include <algorithm>

#include "subtitles/DVBSubtitles.h"
#include "ts/PacketFields.h"

namespace vantoro::subtitles {

namespace {

// PTS is a 33-bit 90 kHz counter; this is its period in ms, added to negative delays to step over
// a wrap.
constexpr int64_t kPTSWrapMs = 95443718;  // 2^33 / 90
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr uint8_t kPrivateStream2 = 0xBF;

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

uint32_t YCrCbToARGB(uint8_t y, uint8_t cr, uint8_t cb, uint8_t alpha) {
  // A Y of 0 gives a fully transparent 0 whatever the alpha.
  if (y == 0 || alpha == 0) return 0;
  const int Y = y, Cr = cr - 128, Cb = cb - 128;
  // Integer factors over 256 (or 64); with Cr = Cb = 128 every channel equals Y, so Y 128 gives
  // grey 0x80.
  const uint8_t r = Clamp(Y + (351 * Cr + 128) / 256);
  const uint8_t g = Clamp(Y - (179 * Cr + 87 * Cb + 255) / 256);
  const uint8_t b = Clamp(Y + 111 * Cb / 64);
  return uint32_t{alpha} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

TSubDecoder::TSubDecoder(int kind, const core::MonotonicClock& clock) : clock_(clock), start_(clock.now()) { SetKind(kind); }

TSubDecoder::~TSubDecoder() = default;

void TSubDecoder::SetKind(int kind) {
  // The same kind keeps its display set and only resets it. Kinds other than DVB leave set_ null,
  // so Tick then returns false.
  if (kind == kind_ && set_) {
    set_->Reset();
    return;
  }
  kind_ = kind;
  set_.reset();
  if (kind == kSubKindDVB) set_ = std::make_unique<TDVBDisplaySet>(*this);
}

int64_t TSubDecoder::Now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count();
}

void TSubDecoder::PushPacket(std::span<const uint8_t> packet) {
  if (packet.size() != ts::kTSPacketSize || packet[0] != ts::kTSSyncByte) return;
  const ts::TTSPacket p(packet.data());
  if (!p.HasPayload()) return;
  bool duplicate = false;
  // A continuity break ends the PES under way, since bytes are lost; a duplicate packet is dropped
  // without touching the buffer.
  if (!continuity_.Follows(p, &duplicate)) receiving_ = false;
  if (duplicate) return;
  const auto payload = p.Payload();
  if (p.payload_unit_start_indicator()) {
    // A unit start begins a PES only when the payload is longer than five bytes and BeginsPES
    // holds; otherwise packets are ignored until the next start.
    receiving_ = payload.size() > 5 && p.BeginsPES();
    pes_.clear();
    pesTotal_ = 0;
  }
  if (!receiving_) return;
  // PES_packet_length is at most 65535, so pesTotal_ never exceeds kMaxPES and a capped buffer can
  // still complete.
  const size_t room = kMaxPES - pes_.size();
  pes_.insert(pes_.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(std::min(room, payload.size())));
  if (pesTotal_ == 0 && pes_.size() >= 6) {
    // Bytes 4 and 5 count the bytes after themselves, hence +6 for start code, stream id and
    // length.
    const size_t length = size_t{pes_[4]} << 8 | pes_[5];
    if (length == 0) {  // unbounded PES: not for subtitles
      receiving_ = false;
      return;
    }
    pesTotal_ = length + 6;
  }
  if (pesTotal_ != 0 && pes_.size() >= pesTotal_) {
    // Bytes past the PES end in the last packet are cut off before queueing.
    pes_.resize(pesTotal_);
    Queue(pes_);
    receiving_ = false;
  }
}

void TSubDecoder::PushPES(std::span<const uint8_t> pes) { Queue(pes); }

int64_t TSubDecoder::DelayOf(int64_t pts) const {
  // (pts + 45) / 90 rounds 90 kHz ticks to the nearest ms: 90045 ticks give 1001 ms.
  const int64_t ptsMs = (pts + 45) / 90;
  const int64_t now = Now();
  int64_t delay;
  int64_t position = 0;
  // With a playback position the delay is the item's PTS minus the PTS shown now.
  if (position_ && position_(position)) {
    delay = ptsMs - (position + 45) / 90;
    // Late by less than the longest delay: show at once, not a wrap later.
    if (delay < 0 && delay > -kMaxDelayMs) delay = 0;
  } else {
    // Without a position the first PTS is shown kDefaultDelayMs after it arrived and later ones
    // keep its spacing: first 5000 ms at now 200, then 7000 ms arriving at now 1200 gives
    // 7000+1000−5000−1000 = 2000.
    if (referencePTSms_ < 0) {
      referencePTSms_ = ptsMs;
      referenceMs_ = now;
    }
    delay = ptsMs + kDefaultDelayMs - referencePTSms_ - (now - referenceMs_);
    if (delay < 0 && delay > -kMaxDelayMs) delay = 0;
  }
  while (delay < 0) delay += kPTSWrapMs;
  if (delay > kMaxDelayMs) delay = kDefaultDelayMs;
  return delay;
}

void TSubDecoder::Queue(std::span<const uint8_t> pes) {
  if (pes.size() < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return;
  TSubItem item;
  item.stream_id = pes[3];
  size_t payloadAt = 0;
  int64_t delay = kDefaultDelayMs;
  // private_stream_1 and video stream ids carry the optional header, whose length byte 8 puts the
  // payload at 9 plus that; private_stream_2 has none.
  if (item.stream_id == kPrivateStream1 || (item.stream_id >= 0xE0 && item.stream_id <= 0xEF)) {
    payloadAt = 9 + size_t{pes[8]};
    // A PTS counts only when the PTS flag is set, the header holds its 5 bytes and all three
    // marker bits are 1.
    const bool hasPTS = (pes[7] & 0x80) && pes[8] >= 5 && pes.size() >= 14 && (pes[9] & 1) && (pes[11] & 1) && (pes[13] & 1);
    if (hasPTS) {
      item.pts = ts::ReadTimestamp(&pes[9]);
      // DelayOf runs under the lock because it updates the timing reference that Flush clears.
      std::lock_guard lock(mutex_);
      delay = DelayOf(item.pts);
    } else if (kind_ == kSubKindDVB) {
      return;  // DVB subtitles without a time are never shown
    }
  } else if (item.stream_id == kPrivateStream2) {
    payloadAt = 6;
  } else {
    return;
  }
  if (payloadAt >= pes.size()) return;
  item.payload.assign(pes.begin() + static_cast<std::ptrdiff_t>(payloadAt), pes.end());
  item.due = Now() + delay;
  std::lock_guard lock(mutex_);
  // When full, the oldest pending item is dropped to make room.
  if (pending_.size() >= kMaxPending) pending_.pop_front();
  pending_.push_back(std::move(item));
}

int64_t TSubDecoder::NextEvent() const {
  const int64_t now = Now();
  int64_t next = -1;
  {
    std::lock_guard lock(mutex_);
    // Only the front is looked at: items leave in arrival order, so one due earlier waits behind
    // an earlier arrival.
    if (!pending_.empty()) next = std::max<int64_t>(pending_.front().due - now, 0);
  }
  if (set_ && set_->ClearTime() >= 0) {
    const int64_t clear = std::max<int64_t>(set_->ClearTime() - now, 0);
    next = next < 0 ? clear : std::min(next, clear);
  }
  return next;
}

bool TSubDecoder::Tick() {
  const int64_t now = Now();
  std::vector<TSubItem> due;
  {
    std::lock_guard lock(mutex_);
    // Items are moved out under the lock and decoded after it is released, so PushPacket never
    // waits for decoding.
    while (!pending_.empty() && pending_.front().due <= now && due.size() < kMaxItemsPerTick) {
      due.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
  }
  if (!set_) return false;
  bool changed = false;
  if (!due.empty()) due.back().lastOfBatch = true;
  for (const TSubItem& item : due)
    if (set_->DecodeItem(item)) {
      changed = true;
      lastPTS_ = item.pts;
    }
  // An expired clear time acts only when nothing new was decoded; it is set to -1 first so it
  // fires once.
  if (!changed && set_->ClearTime() >= 0 && set_->ClearTime() <= now) {
    set_->SetClearTime(-1);
    set_->Clear();
    changed = true;
  }
  return changed;
}

void TSubDecoder::Flush() {
  {
    std::lock_guard lock(mutex_);
    pending_.clear();
    // With no playback position, the next PTS becomes the new timing base.
    referencePTSms_ = -1;
  }
  if (set_) {
    set_->Reset();
    set_->SetClearTime(-1);
  }
  ClearDirty();
}

void TSubDecoder::ClearDirty() {
  // dirty_ is the union of what was painted since the last clear, so only that area is refilled.
  picture_.FillRect(dirty_, background_);
  dirty_ = {};
}

void TSubDecoder::ResizePicture(int width, int height) {
  if (picture_.Width() == width && picture_.Height() == height) return;
  // A new size fills the whole picture with the background, so the dirty area is just forgotten.
  picture_.Resize(width, height, background_);
  dirty_ = {};
}

}  // namespace vantoro::subtitles
