/*
 * Follows one service through its PAT, PMT and SDT sections and drives a TRecorder from them.
 * PushPacket routes PID 0 to the PAT filter, and the PAT handler creates the PMT filter. The first
 * complete PMT chooses the file and starts the recorder; after that, every packet goes straight to
 * the recorder. Until then packets collect in the pre-roll, and a failed start ends in Failed,
 * which ignores all further input. The section handlers run inside PushPacket, under its lock.
 */
#include "record/ServiceRecording.h"

#include "record/ServicePIDs.h"
#include "si/CharUtils.h"
#include "ts/PacketFields.h"

namespace vantoro::record {

namespace {
constexpr uint16_t kPATPID = 0;
constexpr uint16_t kSDTPID = 0x11;
}  // namespace

TServiceRecording::TServiceRecording(uint16_t sid, TRecorder& recorder, TFileChooser chooseFile, TPidHook pidHook)
    : sid_(sid), recorder_(recorder), chooseFile_(std::move(chooseFile)), pidHook_(std::move(pidHook)), sdt_(false) {
  // Damaged sections would start a recording of the wrong PIDs; the tables
  // repeat, so a good copy follows.
  pat_.SetCRCCheck(true);
  pat_.SetSectionHandler([this](ts::TSISection& s) { return OnPAT(s); });
  sdt_.SetCRCCheck(true);
  sdt_.SetSectionHandler([this](ts::TSISection& s) {
    OnSDT(static_cast<ts::TSDTSection&>(s));
    return false;
  });
}

void TServiceRecording::PushPacket(const uint8_t* p) {
  std::lock_guard lock(mutex_);
  if (state_ == TState::Failed) return;
  const uint16_t pid = ts::PacketPID(p);
  const std::span<const uint8_t> packet(p, ts::kTSPacketSize);
  if (pid == kPATPID) pat_.PushPacket(packet);
  // The SDT is fed only until a name is found; after that its packets are skipped.
  if (pid == kSDTPID && serviceName_.empty()) sdt_.PushPacket(packet);
  // The recorder may start in here, with the pre-roll before this packet.
  if (pmt_ && pid == pmt_->PID()) pmt_->PushPacket(packet);
  // The state is read after the PMT handler has run, so the packet that completed the PMT reaches
  // the recorder after the replayed pre-roll.
  if (state_ == TState::Recording) {
    recorder_.PushPacket(p);
  } else if (state_ == TState::Waiting) {
    // The limit is 89240 packets (16 MiB / 188, rounded down), or 16777120 bytes; the buffer grows
    // one whole packet at a time, so it never goes past that.
    if (preroll_.size() < kMaxPrerollPackets * ts::kTSPacketSize)
      preroll_.insert(preroll_.end(), p, p + ts::kTSPacketSize);
    else
      ++prerollDropped_;
  }
}

bool TServiceRecording::OnPAT(const ts::TSISection& pat) {
  const uint16_t pmtPid = ts::TPATSection::PMTPIDOf(pat.Section(), sid_);
  // A zero PMT PID is ignored. A new filter is made only when the PID changes, so repeated PATs
  // keep a partly collected PMT.
  if (pmtPid != 0 && (!pmt_ || pmt_->PID() != pmtPid)) {
    pmt_ = std::make_unique<ts::TPMTSection>(pmtPid, sid_);
    pmt_->SetCRCCheck(true);
    pmt_->SetSectionHandler([this](ts::TSISection& s) {
      OnPMT(static_cast<ts::TPMTSection&>(s));
      return false;
    });
  }
  return false;
}

void TServiceRecording::OnPMT(const ts::TPMTSection& pmt) {
  std::vector<TPidInfo> pids = RecordPIDsOf(pmt);
  if (pidHook_) pidHook_(pids);
  if (state_ == TState::Recording) {
    // A later PMT may add a stream (another sound track).
    for (const TPidInfo& p : pids) recorder_.AddPID(p.PID, p.Type);
    return;
  }
  // Once the state is Failed, later PMTs change nothing.
  if (state_ != TState::Waiting) return;
  // Without a chooser the path is empty, and the start is refused just as for an empty choice.
  const std::filesystem::path file = chooseFile_ ? chooseFile_({pids, serviceName_}) : std::filesystem::path();
  if (file.empty()) {
    state_ = TState::Failed;
    error_ = "no file to record into";
  } else if (!recorder_.Start(std::move(pids), file, false)) {
    state_ = TState::Failed;
    error_ = recorder_.Error();
  } else {
    state_ = TState::Recording;
    // Replays the whole packets in arrival order; the buffer only ever holds multiples of 188
    // bytes.
    for (size_t i = 0; i + ts::kTSPacketSize <= preroll_.size(); i += ts::kTSPacketSize) recorder_.PushPacket(&preroll_[i]);
  }
  // The pre-roll is released whatever the outcome, because it is never filled again once the state
  // leaves Waiting.
  preroll_.clear();
  preroll_.shrink_to_fit();
}

void TServiceRecording::OnSDT(const ts::TSDTSection& sdt) {
  // Only the SDT of this multiplex names the service; when several entries match, the last service
  // descriptor found wins.
  if (!sdt.IsActual()) return;
  auto services = sdt.Services();
  for (ts::TSDTService s; services.Next(s);) {
    if (s.service_id != sid_) continue;
    if (const auto d = ts::TSDTSection::ServiceDescriptorOf(s.descriptors)) serviceName_ = si::DecodeDvbName(d->service_name);
  }
}

TServiceRecording::TState TServiceRecording::State() const {
  // Locks because PushPacket changes the state on the data thread.
  std::lock_guard lock(mutex_);
  return state_;
}

std::string TServiceRecording::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

uint64_t TServiceRecording::PrerollDropped() const {
  std::lock_guard lock(mutex_);
  return prerollDropped_;
}

}  // namespace vantoro::record
