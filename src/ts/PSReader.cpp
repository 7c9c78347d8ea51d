#include "ts/PSReader.h"

#include <algorithm>
#include <cstring>

#include "ts/PSUnit.h"

namespace vantoro::ts {

namespace {

constexpr size_t kBlockSize = 8192;
constexpr uint64_t kWindowBytes = uint64_t{kReaderWindowPackets} * 188;
// AC-3 sub-streams of private stream 1 get their own keys above the
// stream ids.
constexpr uint16_t kSubStreamKeyBase = 0x100;
constexpr size_t kSubStreamHeader = 4;

bool IsPESStream(uint8_t id) { return id == kPSPrivateStream1 || (id >= 0xC0 && id <= 0xEF); }
bool IsAC3SubStream(uint8_t id) { return id >= 0x80 && id <= 0x87; }

uint8_t ContentOf(uint8_t id) {
  if (id == kPSPrivateStream1) return 0xBD;
  return id >= 0xE0 ? 0xE0 : 0xC0;
}

}  // namespace

struct TPSReader::TStream : TPESScan {
  bool done = false;
};

// A forward window over the file: the syntax is walked unit by unit and the
// bytes a unit needs are made available in bounded blocks.
class TPSReader::TWalker {
 public:
  enum class Step { PES, SystemHeader, Other, MPEG1Pack, End };

  TWalker(const TPSReader& reader, uint64_t offset) : reader_(reader), base_(offset), buffer_(kBlockSize) {}

  // Makes at least n (at most a block) bytes available at the position;
  // false when the file ends first.
  bool Ensure(size_t n) {
    n = std::min(n, buffer_.size());
    if (have_ - pos_ >= n) return true;
    std::memmove(buffer_.data(), buffer_.data() + pos_, have_ - pos_);
    have_ -= pos_;
    base_ += pos_;
    pos_ = 0;
    while (have_ < n) {
      const size_t got = reader_.Read(base_ + have_, buffer_.data() + have_, buffer_.size() - have_);
      if (got == 0) break;
      have_ += got;
    }
    return have_ >= n;
  }
  const uint8_t* Data() const { return buffer_.data() + pos_; }
  size_t Available() const { return have_ - pos_; }
  uint64_t Position() const { return base_ + pos_; }
  void Skip(uint64_t n) {
    if (n <= Available()) {
      pos_ += static_cast<size_t>(n);
    } else {
      base_ += pos_ + n;
      pos_ = have_ = 0;
    }
  }

  // Steps over a pack header, an end code or bytes that are no unit; for a
  // PES packet or a system header it stays at its start and answers its
  // stream id and total length.
  Step Next(uint8_t& id, size_t& length) {
    if (!Ensure(4)) return Step::End;
    TPSUnit unit = ReadPSUnit(Data(), Available());
    if (unit.kind == TPSUnitKind::NoUnit) {
      Resync();
      return Step::Other;
    }
    id = unit.stream_id;
    if (unit.kind == TPSUnitKind::EndCode) {
      Skip(unit.size);
      return Step::Other;
    }
    if (id == kPSPackStart) {
      if (!Ensure(14)) return Step::End;
      unit = ReadPSUnit(Data(), Available());
      if (unit.kind == TPSUnitKind::MPEG1Pack) return Step::MPEG1Pack;
      if (!Ensure(unit.size + 3)) return Step::End;
      // A damaged pack: look for the next unit.
      if (!IsStartCodePrefix(Data() + unit.size)) {
        Skip(1);
        return Step::Other;
      }
      Skip(unit.size);
      return Step::Other;
    }
    if (!Ensure(6)) return Step::End;
    unit = ReadPSUnit(Data(), Available());
    length = unit.size > 6 ? unit.size : 2048;
    return unit.kind == TPSUnitKind::SystemHeader ? Step::SystemHeader : Step::PES;
  }

 private:
  // Moves to the next start code of a unit, or keeps the last three bytes
  // when there is none in hand.
  void Resync() {
    const uint8_t* p = Data();
    const size_t n = Available();
    for (size_t i = 1; i + 3 < n; ++i) {
      if (IsStartCodePrefix(p + i) && p[i + 3] >= kPSEndCode) {
        Skip(i);
        return;
      }
    }
    Skip(n > 3 ? n - 3 : n);
  }

  const TPSReader& reader_;
  uint64_t base_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t have_ = 0;
};

TPSReader::TPSReader(const std::filesystem::path& fileName) : TSingleServiceReader(kModePS) {
  if (Open(fileName)) Analyse();
}

TPSReader::TPSReader(ReadFn read, uint64_t size) : TSingleServiceReader(kModePS) {
  UseSource(std::move(read), size);
  Analyse();
}

TPSReader::~TPSReader() = default;

void TPSReader::Analyse() {
  if (!FirstPass() || Elements().empty()) {
    error_ = kReaderNoStreams;
    return;
  }
  TailPass();
  MeasureFrameRates();
  TService service;
  service.PMTPID = 0;
  service.PCRPID = 0;
  service.Name = "Program Stream";
  service.Elements = Elements();
  ComputeDurationAndByteRate(service, fileSize_);
  SetService(std::move(service));
}

TPSReader::TStream* TPSReader::StreamFor(TWalker& w, uint8_t id, size_t length, bool create) {
  uint16_t key = id;
  uint8_t subStream = 0;
  // The sub-stream id is the first payload byte, inside the packet.
  if (id == kPSPrivateStream1 && w.Ensure(9) && 9 + size_t{w.Data()[8]} < length &&
      w.Ensure(10 + size_t{w.Data()[8]})) {
    const uint8_t first = w.Data()[9 + w.Data()[8]];
    if (IsAC3SubStream(first)) {
      subStream = first;
      key = kSubStreamKeyBase | first;
    }
  }
  for (auto& s : streams_)
    if (s->key == key) return s.get();
  if (!create) return nullptr;
  auto s = std::make_unique<TStream>();
  s->key = key;
  s->pid = id;
  s->subStream = subStream;
  s->extraSkip = subStream ? kSubStreamHeader : 0;
  s->content = ContentOf(id);
  streams_.push_back(std::move(s));
  return streams_.back().get();
}

bool TPSReader::FirstPass() {
  TWalker w(*this, 0);
  uint8_t id = 0;
  size_t length = 0;
  while (w.Position() < kWindowBytes) {
    const TWalker::Step step = w.Next(id, length);
    if (step == TWalker::Step::End) break;
    if (step == TWalker::Step::MPEG1Pack) return false;
    if (step == TWalker::Step::Other) continue;
    if (step == TWalker::Step::SystemHeader) {
      w.Ensure(length);
      const uint8_t* p = w.Data();
      const size_t end = std::min(length, w.Available());
      size_t entries = 0;
      for (size_t off = 12; off + 3 <= end && (p[off] & 0x80); off += 3) {
        ++entries;
        // Private stream 1 may hold several AC-3 sub-streams that the
        // header counts as one.
        if (p[off] == kPSPrivateStream1) subStreamsPossible_ = true;
      }
      expectedStreams_ = entries;
      w.Skip(length);
      continue;
    }
    TStream* s = IsPESStream(id) ? StreamFor(w, id, length, true) : nullptr;
    if (!s || s->done) {
      w.Skip(length);
      continue;
    }
    // The packet goes to gathering in pieces of at most a block.
    size_t remaining = length;
    bool first = true;
    while (remaining > 0) {
      w.Ensure(std::min(remaining, kBlockSize));
      const size_t n = std::min(remaining, w.Available());
      if (n == 0) break;
      const bool recognised = GatherPES(*s, w.Data(), n, first, false);
      w.Skip(n);
      remaining -= n;
      first = false;
      if (recognised) {
        s->done = true;
        ++recognised_;
        w.Skip(remaining);
        break;
      }
    }
    if (recognised_ >= expectedStreams_ && !subStreamsPossible_) break;
  }
  return true;
}

void TPSReader::TailPass() {
  TWalker w(*this, fileSize_ > kWindowBytes ? fileSize_ - kWindowBytes : 0);
  uint8_t id = 0;
  size_t length = 0;
  for (;;) {
    const TWalker::Step step = w.Next(id, length);
    if (step == TWalker::Step::End) break;
    if (step == TWalker::Step::MPEG1Pack) {
      w.Skip(1);
      continue;
    }
    if (step != TWalker::Step::PES && step != TWalker::Step::SystemHeader) continue;
    if (step == TWalker::Step::PES && IsPESStream(id)) {
      TStream* s = StreamFor(w, id, length, false);
      TElement* e = s ? FindElement(s->key) : nullptr;
      // The tail starts anywhere: only a well-formed MPEG-2 PES header
      // counts.
      if (e && w.Ensure(kPESHeaderCopy) && (w.Data()[6] & 0xC0) == 0x80) {
        const int64_t pts = PTSFromPESHeader(w.Data());
        if (pts != kPTSUnset) NotePTS(*e, pts);
      }
    }
    w.Skip(length);
  }
}

}  // namespace vantoro::ts
