#include "record/Recorder.h"

#include <algorithm>

#include "app/Log.h"

namespace vantoro::record {

namespace {

constexpr size_t kPacketSize = 188;
constexpr uint64_t kMiB = 1048576;
constexpr size_t kVideoBlock = 524288;
constexpr size_t kOtherBlock = 24576;
constexpr uint8_t kNoCC = 255;

bool IsVideoType(uint8_t type) { return type >= kPidMPEG2Video && type <= kPidVideo; }

}  // namespace

TRecorder::TRecorder(TFileCreator creator) : creator_(std::move(creator)) { lastCC_.fill(kNoCC); }

TRecorder::~TRecorder() { Stop(); }

void TRecorder::SetSplitSize(uint64_t mebibytes) {
  if (mebibytes == 0) {
    splitBytes_ = 0;
    return;
  }
  // Program streams keep room for a pack and the closing bytes. A part is
  // never smaller than 1 MiB less a pack (so a 1 MiB program stream still
  // splits instead of ending up with a size of 0).
  const uint64_t reserve = format_ == kRecordPS ? kMiB : 2048;
  const uint64_t bytes = mebibytes * kMiB;
  splitBytes_ = std::max(bytes > reserve ? bytes - reserve : 0, kMiB - 2048);
}

bool TRecorder::Start(std::vector<TPidInfo> pids, const std::filesystem::path& file, bool recordAll) {
  Stop();
  std::lock_guard lock(lock_);
  stats_ = TRecorderStats();
  error_.clear();
  if (format_ != kRecordTS) {
    error_ = "only transport-stream recordings can be made";
    return false;
  }
  pids_ = std::move(pids);
  recordAll_ = recordAll;
  lastCC_.fill(kNoCC);
  listed_.fill(false);
  for (const TPidInfo& p : pids_)
    if (p.PID < listed_.size()) listed_[p.PID] = true;
  const bool video =
      recordAll || std::any_of(pids_.begin(), pids_.end(), [](const TPidInfo& p) { return IsVideoType(p.Type); });
  stream_ = std::make_unique<TAsyncFileStream>(video ? kVideoBlock : kOtherBlock, budget_, creator_);
  firstFile_ = file;
  partBytes_ = 0;
  stream_->Open(file);
  // The open runs on the writer thread: wait for it, so a name that cannot
  // be created fails the start instead of a recording that stores nothing.
  if (!stream_->Flush().ok() || stream_->Failed()) {
    error_ = stream_->Error();
    stream_.reset();
    return false;
  }
  stats_.files.push_back(file);
  running_ = true;
  app::AppLog().LogText(0, "TRecorder", "Start", file.string());
  return true;
}

void TRecorder::AddPID(uint16_t pid, uint8_t type) {
  std::lock_guard lock(lock_);
  if (!running_ || pid >= listed_.size() || listed_[pid]) return;
  pids_.push_back({pid, type});
  listed_[pid] = true;
}

bool TRecorder::Listed(uint16_t pid) const { return recordAll_ ? pid < 8191 : listed_[pid]; }

bool TRecorder::PushPacket(const uint8_t* p) {
  std::lock_guard lock(lock_);
  if (!running_) return false;
  const uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
  if (!Listed(pid)) return true;
  if (p[3] & 0x10) {
    // Counted, not repaired; a repeated counter is allowed by the standard.
    const uint8_t cc = p[3] & 0x0F;
    uint8_t& last = lastCC_[pid];
    if (last != kNoCC && cc != last && cc != ((last + 1) & 0x0F)) ++stats_.continuityErrors;
    last = cc;
  }
  SplitCheck(kPacketSize);
  if (stream_->Write(p, kPacketSize)) {
    partBytes_ += kPacketSize;
  } else if (!stream_->Failed()) {
    ++stats_.packetsDropped;
  }
  if (stream_->Failed()) NoteFailure();
  return running_;
}

void TRecorder::SplitCheck(size_t bytes) {
  if (splitBytes_ == 0 || partBytes_ + bytes <= splitBytes_) return;
  ++stats_.splitCount;
  const std::filesystem::path next = SplitPartName(firstFile_, static_cast<int>(stats_.splitCount));
  stream_->Open(next);
  stats_.files.push_back(next);
  partBytes_ = 0;
}

void TRecorder::NoteFailure() {
  if (error_.empty()) error_ = stream_->Error();
  if (running_) app::AppLog().LogText(0, "TRecorder", "Failed", error_);
  // Nothing more is stored once a part of the recording is lost.
  running_ = false;
}

bool TRecorder::Stop() {
  std::unique_lock lock(lock_);
  if (!stream_) return error_.empty();
  running_ = false;
  const core::Status closed = stream_->Close();
  if (!closed.ok() && error_.empty()) error_ = stream_->Error().empty() ? closed.message() : stream_->Error();
  const auto s = stream_->Stats();
  stats_.bytesWritten = s.bytesWritten;
  stats_.packetsDropped = s.writesDropped;
  stream_.reset();
  app::AppLog().LogText(0, "TRecorder", "Stop", firstFile_.string());
  return error_.empty();
}

void TRecorder::HoldWriterForTest(bool hold) {
  std::lock_guard lock(lock_);
  if (stream_) stream_->HoldWriterForTest(hold);
}

bool TRecorder::Failed() const {
  std::lock_guard lock(lock_);
  return !error_.empty() || (stream_ && stream_->Failed());
}

std::string TRecorder::Error() const {
  std::lock_guard lock(lock_);
  if (!error_.empty()) return error_;
  return stream_ ? stream_->Error() : std::string();
}

TRecorderStats TRecorder::Stats() const {
  std::lock_guard lock(lock_);
  TRecorderStats s = stats_;
  if (stream_) {
    const auto w = stream_->Stats();
    s.bytesWritten = w.bytesWritten;
    s.packetsDropped = w.writesDropped;
  }
  return s;
}

}  // namespace vantoro::record
