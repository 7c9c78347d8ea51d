/*
 * Base device layer for the tuner back ends: it opens and closes the device, tunes with DiSEqC and
 * Unicable commands for satellite, and routes transport stream packets. Incoming bytes pass
 * through a realigner into DispatchLocked, which hands each packet to every stream receiver and
 * then along the per-PID chain of filter nodes in priority order. The filter table, tuning state,
 * receivers and owner counts share lock_. Changes to the PID set reach the device through
 * UpdatePIDs, unless they are held back between BeginUpdate and EndUpdate. A guide collector is
 * attached per tuning, and a PAT watch counts fresh PATs, which HasData uses for Unicable devices.
 */
#include "hardware/DVBHardware.h"

#include "epg/ATSCEPGParser.h"
#include "epg/EPGParser.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "core/Log.h"
#include "hardware/DeviceOwner.h"
#include "ts/PATSection.h"
#include "ts/PacketFields.h"

namespace vantoro::hardware {

namespace {

// In an MPEG transport stream the PAT is always carried on PID 0.
constexpr uint16_t kPATPID = 0;
constexpr auto kSwitchPause = std::chrono::milliseconds(100);
constexpr auto kUnicablePause = std::chrono::milliseconds(10);
constexpr auto kPowerOffPause = std::chrono::milliseconds(50);
constexpr auto kDataPoll = std::chrono::milliseconds(50);
// A PID has 13 bits, so there are at most 8192 distinct PIDs; the configured limit is capped at
// this value.
constexpr int32_t kDefaultMaxPIDs = 8192;
constexpr uint8_t kSatellite = 1;

std::string TuningText(const channels::TTuningRecord& t) {
  return "TType: " + std::to_string(t.TunerType) + ", Freq: " + std::to_string(t.Frequency) +
         ", Symrate: " + std::to_string(t.Symbolrate) + ", LOF: " + std::to_string(t.LNB) +
         ", Tone: " + std::to_string(t.LNBSelection) + ", Pol: " + std::to_string(t.Polarity) +
         ", DiseqC: " + std::to_string(t.DiseqC) + ", FEC: " + std::to_string(t.FEC) +
         ", APID: " + std::to_string(t.APID) + ", VPID: " + std::to_string(t.VPID) +
         ", PMT: " + std::to_string(t.PMTPID) + ", SID: " + std::to_string(t.SID) +
         ", TID: " + std::to_string(t.StreamID) + ", NID: " + std::to_string(t.NetworkID) +
         ", SatMod: " + std::to_string(t.SatModulation) + ", DiseqCVal: " + std::to_string(t.DiSEqCValue) +
         ", Flags: " + std::to_string(t.Flags);
}

// Nice values for the priorities -2..2 of the delivery thread.
int NiceOf(int32_t priority) {
  // Priority -2 maps to index 0 (nice 10) and 2 maps to index 4 (nice -10); the clamp keeps the
  // index inside the table.
  static constexpr int kNice[] = {10, 5, 0, -5, -10};
  return kNice[std::clamp(priority, -2, 2) + 2];
}

uint32_t EntryOptions(const TDeviceConfig& e) {
  uint32_t options = e.Options;
  const bool satellite = e.TunerType == kSatellite;
  // A satellite entry with a slot frequency is a Unicable one. It never keeps SharedLNB, but it
  // always gets LNBOff, as does any satellite entry configured with LNBOff or SharedLNB.
  const bool unicable = satellite && e.SlotFrequency != 0;
  if (unicable) options &= ~OptionBit(THardwareOption::SharedLNB);
  if (satellite && (e.HasOption(THardwareOption::LNBOff) || e.HasOption(THardwareOption::SharedLNB) || unicable))
    options |= OptionBit(THardwareOption::LNBOff);
  return options;
}

}  // namespace

struct TDVBHardware::TFilterNode {
  // A node in one PID's singly linked chain. refCount counts repeated adds of the same handler and
  // data, and the node is owned by nodes_ or, while being retired, by retired_.
  IPacketHandler* handler;
  uintptr_t data;
  uint8_t priority;
  int32_t refCount;
  TFilterNode* next;
};

// Counts the PATs a tune brings: a complete current section 0 that differs
// from the last one accepted.
class TDVBHardware::TPATWatch {
 public:
  // count_ is the device's patCount_. A section counts only if it is current, is section 0, and
  // differs byte for byte from the last one counted, so a repeated PAT does not raise the count.
  explicit TPATWatch(std::atomic<uint8_t>& count) : section_(1024), count_(count) {
    section_.SetSectionHandler([this](ts::TSISection& s) {
      const auto bytes = s.Section();
      if (s.CurrentNext() && s.SectionNumber() == 0 &&
          !std::equal(bytes.begin(), bytes.end(), last_.begin(), last_.end())) {
        last_.assign(bytes.begin(), bytes.end());
        count_.fetch_add(1);
      }
      return false;
    });
  }
  // The packet must be a full 188-byte transport stream packet.
  void Push(const uint8_t* packet) { section_.PushPacket(std::span<const uint8_t>(packet, 188)); }
  void Reset() { section_.Reset(); }

 private:
  ts::TPATSection section_;
  std::vector<uint8_t> last_;
  std::atomic<uint8_t>& count_;
};

TDVBHardware::TDVBHardware(const TDeviceConfig& e, TEnvironment environment)
    : env_(environment),
      deviceType_(e.DeviceType),
      name_(e.Name),
      key_(e.Key),
      deviceNr_(e.DeviceNr),
      options_(EntryOptions(e)),
      tunerType_(e.TunerType),
      priority_(std::clamp(e.Priority, -2, 2)),
      retune_(e.Retune),
      maxCIChannels_(e.HasOption(THardwareOption::MultiPID) ? std::max<int32_t>(1, e.MaxCIChannels) : 1),
      diseqcCount_(e.DiSEqCCount),
      slotFrequency_(e.TunerType == kSatellite ? e.SlotFrequency : 0),
      slot_(e.Slot),
      unicablePIN_(e.UnicablePIN),
      maxPIDs_(e.MaxPIDs <= 0 ? kDefaultMaxPIDs : std::min(e.MaxPIDs, kDefaultMaxPIDs)),
      patWatch_(std::make_unique<TPATWatch>(patCount_)) {
  // current_ carries the device's tuner type before the first tune.
  current_.TunerType = tunerType_;
}

// Device classes close in their own destructor; the filter nodes go with
// their owner.
TDVBHardware::~TDVBHardware() = default;

// --- Open, close, streaming ---

bool TDVBHardware::Open() {
  if (!open_) {
    // OpenExtensions runs only when OpenDevice succeeded; the realigner is reset on every attempt,
    // so stale partial packets are discarded.
    bool ok = OpenDevice();
    ok = ok && OpenExtensions();
    open_ = ok;
    {
      std::lock_guard lock(lock_);
      realigner_.Reset();
    }
    // With StopStream set, streaming starts later, in SetTuner; if streaming cannot start, the
    // open fails and the device is closed again.
    if (open_ && !HasOption(THardwareOption::StopStream)) open_ = RunStream();
    if (!open_) CloseDevice();
  }
  return open_;
}

void TDVBHardware::Close() {
  if (!open_) return;
  open_ = false;
  {
    std::lock_guard lock(lock_);
    // Dropping any BeginUpdate nesting lets the PID changes below reach the device.
    updateLock_ = 0;
  }
  DetachGuide();
  ClearPids();
  LNBShutdown();
  // An exception while stopping is logged, so CloseDevice still runs.
  try {
    HaltStream();
  } catch (const std::exception& e) {
    core::AppLog().LogException(0, "Close", "Stop", e);
  }
  CloseDevice();
}

bool TDVBHardware::RunStream() {
  if (open_ && !streaming_ && StartStreaming()) {
    // A fresh stream makes ProcessData apply the delivery thread's priority again.
    threadPrepared_ = false;
    streaming_ = true;
  }
  return streaming_;
}

void TDVBHardware::HaltStream() {
  if (!streaming_) return;
  StopStreaming();
  streaming_ = false;
  threadPrepared_ = false;
  std::lock_guard lock(lock_);
  // Bytes left over in the realigner from the old stream must not join the new data.
  realigner_.Reset();
}

// --- Tuning ---

// The guide parser on the device's packets: it reads the event tables of
// the tuned multiplex in the background, also while recording.
class TDVBHardware::TGuideCollector final : public IPacketHandler {
 public:
  void OnPacket(const uint8_t* packet, uintptr_t) override { parser_->FeedPacket(std::span(packet, ts::kTSPacketSize)); }
  std::unique_ptr<epg::TBaseEPGParser> parser_;
};

void TDVBHardware::AttachGuide(const channels::TTuningRecord& tuning) {
  // No guide is collected without a guide store, with DisableEPG set, or while a scanner owns the
  // device.
  if (!env_.guide || HasOption(THardwareOption::DisableEPG) || HasOwnerKind(kOwnerScanner)) return;
  auto collector = std::make_unique<TGuideCollector>();
  if (tuning.TunerType != channels::kATSC) {
    collector->parser_ = std::make_unique<epg::TEPGParser>(*env_.guide, env_.portal);
  } else {
    // ATSC's guide lies on PIDs its master guide table names, which the
    // parser asks for as it reads (on the data thread, under the filter
    // table's lock); a device that cannot filter them cannot collect it.
    if (HasOption(THardwareOption::LowBandWidth) || !HasOption(THardwareOption::UseHardwareFilter) ||
        !env_.guideChannels)
      return;
    TGuideCollector* handler = collector.get();
    collector->parser_ = std::make_unique<epg::TATSCEPGParser>(
        *env_.guide, *env_.guideChannels, [this, handler](uint16_t pid, bool add) {
          if (add)
            AddPIDFilter(pid, 0, handler, 0);
          else
            DelPIDFilter(pid, handler, 0);
        });
  }
  collector->parser_->SetTuning(tuning);
  guide_ = std::move(collector);
  // Only the parser's initial PIDs are filtered here; ATSC parsers add more through their
  // callback.
  for (uint16_t pid : guide_->parser_->PIDs()) AddPIDFilter(pid, 0, guide_.get(), 0);
}

void TDVBHardware::DetachGuide() {
  if (!guide_) return;
  // Its PIDs go first, so no packet reaches the parser while it resets.
  DelPIDFilter(kAllPIDs, guide_.get(), 0);
  // The kAllPIDs delete removes one matching node per PID outright, whatever its reference count.
  guide_->parser_->Pause();
  guide_.reset();
}

bool TDVBHardware::SetTuner(const channels::TTuningRecord& tuning, bool noEPG) {
  // Nothing is tuned while the device is closed or when the record is for another tuner type.
  if (!open_ || tuning.TunerType != tunerType_) return false;
  bool result = false;
  bool retuned = false;
  {
    bool sameTransponder = false;
    {
      std::lock_guard lock(lock_);
      // Only when the device is tuned to the same transponder and a recording owns it does the
      // service change without a retune.
      sameTransponder = tuned_ && HasOwnerKind(kOwnerRecording) && channels::SameTuning(tuning, current_);
    }
    try {
      if (sameTransponder) {
        // A recording runs on this transponder: no retune, only the service changes.
        result = ChangeService(tuning);
      } else {
        retuned = true;
        if (HasOption(THardwareOption::StopStream)) HaltStream();
        core::AppLog().LogText(0, name_, "SetTuner", TuningText(tuning));
        // The guide's parser is in place before the first packet of the new
        // tuning arrives, and goes again if the tune fails.
        DetachGuide();
        if (!noEPG) AttachGuide(tuning);
        result = TuneCore(tuning, NeedsDiSEqC(tuning));
        if (!result) DetachGuide();
        if (ciModule_) ciModule_->ClearChannel();
      }
    } catch (const std::exception& e) {
      core::AppLog().LogException(0, name_, "SetTuner", e);
      result = false;
    }
  }
  try {
    // The CI module is set only for a real service (SID not zero) and not while an unspecified or
    // scanner owner holds the device.
    if (ciModule_ && !HasOwnerKind(kOwnerUnspecified) && !HasOwnerKind(kOwnerScanner) && tuning.SID != 0)
      ciModule_->SetChannel(tuning);
    if (HasOption(THardwareOption::StopStream)) RunStream();
  } catch (const std::exception& e) {
    core::AppLog().LogException(0, name_, "SetTuner", e);
    result = false;
  }
  std::lock_guard lock(lock_);
  current_ = tuning;
  // A failed tune is not a tuned transponder: the next request tunes fully.
  if (retuned || !result) tuned_ = result;
  return result;
}

bool TDVBHardware::TuneCore(const channels::TTuningRecord& tuning, bool sendDiSEqC) {
  // keepPAT carries over the PAT count when the same transponder is tuned again, so HasData on a
  // Unicable device stays true; otherwise it restarts at zero.
  uint8_t keepPAT = 0;
  {
    std::lock_guard lock(lock_);
    if (tuned_ && channels::SameTuning(current_, tuning)) keepPAT = patCount_;
  }
  const auto t0 = env_.clock->now();
  bool result = false;
  try {
    channels::TTuningRecord r = tuning;
    if (UsesUnicable()) {
      const auto unicable = MakeUnicableTuning(tuning, slotFrequency_, slot_);
      if (!unicable) throw std::runtime_error("Unicable band cannot carry this frequency");
      r = *unicable;
      // A device that is not Unicable-aware is tuned twice: first with polarity 0, then the real
      // tune with polarity 1.
      if (!UnicableAware()) {
        channels::TTuningRecord first = r;
        first.Polarity = 0;
        Tune(first, sendDiSEqC);
        r.Polarity = 1;
      }
    } else if (tuning.Flags & channels::kFlagTuneWithPolarity0) {
      r.Polarity = 0;
    }
    // While this marker value is set, DispatchLocked does not feed the PAT watch.
    patCount_ = kPATCountTuning;
    result = Tune(r, sendDiSEqC);
    std::lock_guard lock(lock_);
    patWatch_->Reset();
    patCount_ = keepPAT;
    // dataSeen_ is cleared so that HasData and WaitForData report only data arriving after this
    // tune.
    dataSeen_ = false;
  } catch (const std::exception& e) {
    core::AppLog().LogException(0, name_, "Tune", e);
    std::lock_guard lock(lock_);
    patWatch_->Reset();
    patCount_ = keepPAT;
    result = false;
  }
  if (retune_ > 0) {
    const auto t1 = env_.clock->now();
    std::lock_guard lock(lock_);
    lastTune_ = t1;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
    // The interval is the larger of twice the tune time and the configured seconds; for example, a
    // 3000 ms tune with retune_ 2 gives max(6000, 2000) = 6000 ms.
    retuneIntervalMs_ = static_cast<int32_t>(std::max<int64_t>(2 * took, int64_t{retune_} * 1000));
  }
  return result;
}

bool TDVBHardware::IsTunedTo(const channels::TTuningRecord& tuning) const {
  std::lock_guard lock(lock_);
  if (!tuned_ || !channels::SameTuning(tuning, current_)) return false;
  // On a LowBandWidth device, a tuning with a video PID also needs a filter chain on that PID to
  // count as tuned.
  if (HasOption(THardwareOption::LowBandWidth) && tuning.VPID != 0)
    return tuning.VPID < chains_.size() && chains_[tuning.VPID] != nullptr;
  return true;
}

void TDVBHardware::LeaveChannel(const channels::TTuningRecord& tuning) {
  if (ciModule_) ciModule_->LeaveChannel(tuning);
}

channels::TTuningRecord TDVBHardware::CurrentTuning() const {
  std::lock_guard lock(lock_);
  return current_;
}

// --- DiSEqC and Unicable ---

bool TDVBHardware::NeedsDiSEqC(const channels::TTuningRecord& t) const {
  // Unicable needs its command on every tune; other modes need one only when the switch position
  // may have changed.
  if (t.TunerType != kSatellite || diseqcCount_ <= 0) return false;
  if (UsesUnicable()) return true;
  if (t.DiseqC == kDiseqcNone) return false;
  std::lock_guard lock(lock_);
  // After a failed or no tune the switch position is unknown.
  if (!tuned_) return true;
  const auto& c = current_;
  if (t.DiseqC != c.DiseqC) return true;
  if (t.DiseqC >= kDiseqcStoredPosition && t.DiseqC <= kDiseqcSequence && t.DiSEqCValue != c.DiSEqCValue) return true;
  if (t.Polarity != c.Polarity || t.LNBSelection != c.LNBSelection) {
    // For modes 3 to 6, a polarity or band change alone already needs a new command.
    if (t.DiseqC >= 3 && t.DiseqC <= 6) return true;
    if (t.DiseqC == kDiseqcSequence && env_.diseqcSettings && env_.diseqcSettings->HasCommittedSwitch(t.DiSEqCValue))
      return true;
  }
  return false;
}

void TDVBHardware::Pause(std::chrono::milliseconds d) {
  if (env_.sleeper) env_.sleeper->SleepFor(d);
}

bool TDVBHardware::SendDiSEqCRepeated(TDiSEqCCommand command) {
  bool result = false;
  for (int32_t i = 0; i < diseqcCount_; ++i) {
    TDiSEqCCommand c = command;
    // Every send except the last clears kDiSEqCLastRepeat; with a count of 3, the first two are
    // sent without it. A count of zero sends nothing and returns false.
    if (i + 1 < diseqcCount_) c.Flags &= static_cast<uint8_t>(~kDiSEqCLastRepeat);
    result = SendDiSEqC(c);
    if (!result) break;
  }
  return result;
}

bool TDVBHardware::SendTuningDiSEqC(const channels::TTuningRecord& t) {
  const bool usePIN = HasOption(THardwareOption::UseUnicablePIN);
  switch (t.DiseqC) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: {
      const bool ok = SendDiSEqCRepeated(CommittedSwitchCommand(t));
      if (ok) Pause(kSwitchPause);
      return ok;
    }
    case kDiseqcStoredPosition: {
      const bool ok = SendDiSEqCRepeated(StoredPositionCommand(t));
      if (ok) Pause(kSwitchPause);
      return ok;
    }
    case kDiseqcGotoAngle: {
      // EncodeGotoAngle completes this command; without DiSEqC settings, or when encoding fails,
      // nothing is sent.
      TDiSEqCCommand c = TDiSEqCCommand::Make(kDiSEqCLastRepeat, {0xE0, 0x31, 0x6E, 0x00, 0x00});
      if (!env_.diseqcSettings || !env_.diseqcSettings->EncodeGotoAngle(t.DiSEqCValue, c)) return false;
      const bool ok = SendDiSEqCRepeated(c);
      if (ok) Pause(kSwitchPause);
      return ok;
    }
    case kDiseqcSequence: {
      if (!env_.diseqcSettings) return false;
      // A sequence with no commands, or only pauses, returns false.
      bool ok = false;
      for (TDiSEqCCommand c : env_.diseqcSettings->BuildSequence(t.DiSEqCValue)) {
        if (c.IsPause()) {
          Pause(std::chrono::milliseconds(c.PauseMs()));
          continue;
        }
        ApplyCommittedSwitchBits(c, t);
        ok = SendDiSEqCRepeated(c);
        if (!ok) break;
      }
      return ok;
    }
    case kDiseqcUnicable: {
      const bool ok = SendDiSEqCRepeated(UnicableCommand(t, usePIN, unicablePIN_));
      // The pause follows whether or not the send succeeded.
      Pause(kUnicablePause);
      return ok;
    }
    default:
      return false;
  }
}

void TDVBHardware::SendODUPowerOff() {
  // The send result is ignored, and the pause always follows.
  SendDiSEqCRepeated(ODUPowerOffCommand(slot_, HasOption(THardwareOption::UseUnicablePIN), unicablePIN_));
  Pause(kPowerOffPause);
}

bool TDVBHardware::RetuneLNB(uint8_t polarity) {
  if (tunerType_ != kSatellite) return false;
  channels::TTuningRecord r = CurrentTuning();
  // With no frequency yet, a fixed default satellite tuning is used, so the LNB can still be
  // retuned.
  if (r.Frequency == 0) {
    r = {};
    r.TunerType = kSatellite;
    r.Frequency = 11568;
    r.Symbolrate = 22000;
    r.LNB = 9750;
    r.Polarity = 1;
  }
  if (UsesUnicable()) {
    const auto unicable = MakeUnicableTuning(r, slotFrequency_, slot_);
    if (!unicable) return false;
    r = *unicable;
  }
  // The requested polarity overrides the stored one, and no DiSEqC is sent.
  r.Polarity = polarity;
  return Tune(r, false);
}

void TDVBHardware::LNBShutdown() {
  if (!HasOption(THardwareOption::LNBOff)) return;
  // A device that is not Unicable-aware is set to polarity 0 before the power-off command is sent.
  if (UsesUnicable() && !UnicableAware()) {
    RetuneLNB(0);
    SendODUPowerOff();
  }
  if (!HasOption(THardwareOption::AutoLNBOff)) SwitchLNBOff();
}

void TDVBHardware::SetOption(THardwareOption o, bool on) {
  // Options are a 32-bit mask, so higher option numbers are ignored; the atomic update needs no
  // lock.
  if (static_cast<unsigned>(o) >= 32) return;
  if (on)
    options_.fetch_or(OptionBit(o));
  else
    options_.fetch_and(~OptionBit(o));
}

// --- PID filters ---

bool TDVBHardware::InDispatchOnThisThread() const { return dispatchThread_.load() == std::this_thread::get_id(); }

bool TDVBHardware::AddPIDFilter(uint16_t pid, uint8_t priority, IPacketHandler* handler, uintptr_t data) {
  if (pid > kAllPIDs || !handler) return false;
  std::lock_guard lock(lock_);
  TFilterNode*& head = chains_[pid];
  if (!head) {
    // A new PID is refused once maxPIDs_ PIDs are filtered; existing PIDs still take new handlers.
    if (pids_.size() >= static_cast<size_t>(maxPIDs_)) return false;
    pids_.push_back(pid);
    pidsChanged_ = true;
  }
  for (TFilterNode* n = head; n; n = n->next) {
    // A repeated add only raises the count; the priority of the later add is ignored.
    if (n->handler == handler && n->data == data) {
      ++n->refCount;
      return true;
    }
  }
  // Before the first node of lower priority, so equal priorities keep their
  // order; the node is complete before it is linked.
  nodes_.push_back(std::make_unique<TFilterNode>(TFilterNode{handler, data, priority, 1, nullptr}));
  TFilterNode* node = nodes_.back().get();
  TFilterNode** link = &head;
  while (*link && (*link)->priority >= priority) link = &(*link)->next;
  node->next = *link;
  *link = node;
  PushLocked();
  return true;
}

void TDVBHardware::UnlinkLocked(uint16_t pid, TFilterNode* previous, TFilterNode* node) {
  (previous ? previous->next : chains_[pid]) = node->next;
  FreeNodeLocked(node);
  if (!chains_[pid]) {
    pids_.erase(std::find(pids_.begin(), pids_.end(), pid));
    pidsChanged_ = true;
  }
}

bool TDVBHardware::DelPIDFilter(uint16_t pid, IPacketHandler* handler, uintptr_t data) {
  if (pid > kAllPIDs) return false;
  std::lock_guard lock(lock_);
  // A null handler matches every handler with this data.
  auto matches = [&](const TFilterNode* n) { return n->data == data && (!handler || n->handler == handler); };
  if (pid != kAllPIDs) {
    TFilterNode* previous = nullptr;
    for (TFilterNode* n = chains_[pid]; n; previous = n, n = n->next) {
      if (!matches(n)) continue;
      // Only the first matching node on the chain is affected, and it is unlinked once its count
      // reaches zero.
      if (--n->refCount <= 0) UnlinkLocked(pid, previous, n);
      PushLocked();
      return true;
    }
    return false;
  }
  // Holding updateLock_ batches every PID removal into one device update at the end; the loop runs
  // over a copy because UnlinkLocked erases from pids_.
  ++updateLock_;
  bool found = false;
  for (const uint16_t p : std::vector<uint16_t>(pids_)) {
    TFilterNode* previous = nullptr;
    for (TFilterNode* n = chains_[p]; n; previous = n, n = n->next) {
      if (matches(n)) {
        UnlinkLocked(p, previous, n);
        found = true;
        break;
      }
    }
  }
  --updateLock_;
  PushLocked();
  return found;
}

void TDVBHardware::ClearPids() {
  std::lock_guard lock(lock_);
  for (uint16_t pid : pids_) {
    for (TFilterNode* n = chains_[pid]; n;) {
      TFilterNode* next = n->next;
      FreeNodeLocked(n);
      n = next;
    }
    chains_[pid] = nullptr;
  }
  if (!pids_.empty()) pidsChanged_ = true;
  pids_.clear();
  PushLocked();
}

void TDVBHardware::BeginUpdate() {
  std::lock_guard lock(lock_);
  ++updateLock_;
}

void TDVBHardware::EndUpdate() {
  std::lock_guard lock(lock_);
  // The nesting counter never drops below zero; any change held back is pushed once it reaches
  // zero.
  if (updateLock_ > 0) --updateLock_;
  PushLocked();
}

void TDVBHardware::PushLocked() {
  if (!pidsChanged_ || updateLock_ != 0) return;
  pidsChanged_ = false;
  UpdatePIDs();
}

std::vector<uint16_t> TDVBHardware::FilteredPIDs() const {
  std::lock_guard lock(lock_);
  return pids_;
}

void TDVBHardware::FreeNodeLocked(TFilterNode* node) {
  // A zero count makes DispatchLocked skip a node that is still linked or being walked.
  node->refCount = 0;
  auto owned = std::find_if(nodes_.begin(), nodes_.end(), [node](const auto& n) { return n.get() == node; });
  if (owned == nodes_.end()) return;
  // A dispatch in progress on this thread may stand on the node: it keeps
  // its next pointer and is freed after the block.
  if (InDispatchOnThisThread()) retired_.push_back(std::move(*owned));
  nodes_.erase(owned);
}

void TDVBHardware::FreeRetiredLocked() { retired_.clear(); }

// --- Stream receivers ---

bool TDVBHardware::AddStreamReceiver(IStreamReceiver* receiver) {
  std::lock_guard lock(lock_);
  // At most 10 receivers are kept; a null or already attached receiver is refused.
  if (!receiver || receivers_.size() >= 10 ||
      std::find(receivers_.begin(), receivers_.end(), receiver) != receivers_.end())
    return false;
  receivers_.push_back(receiver);
  // The PIDs a device asks its source for change with the first receiver.
  if (receivers_.size() == 1) {
    pidsChanged_ = true;
    PushLocked();
  }
  return true;
}

std::string TDVBHardware::LastProblem() const {
  std::lock_guard lock(problemMutex_);
  return problem_;
}

void TDVBHardware::SetProblem(std::string text) {
  std::lock_guard lock(problemMutex_);
  problem_ = std::move(text);
}

bool TDVBHardware::HasStreamReceivers() const {
  std::lock_guard lock(lock_);
  return !receivers_.empty();
}

bool TDVBHardware::RemoveStreamReceiver(IStreamReceiver* receiver) {
  std::lock_guard lock(lock_);
  const auto it = std::find(receivers_.begin(), receivers_.end(), receiver);
  if (it == receivers_.end()) return false;
  receivers_.erase(it);
  // Removing the last receiver changes the PIDs requested from the source again.
  if (receivers_.empty()) {
    pidsChanged_ = true;
    PushLocked();
  }
  return true;
}

// --- Data path ---

void TDVBHardware::ProcessData(const uint8_t* data, size_t size) {
  // The priority is set once per streaming run, on the delivery thread itself.
  if (!threadPrepared_.exchange(true)) {
    // The delivery thread runs at the device's priority; without the right
    // to raise it the thread keeps its own.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int wanted = NiceOf(priority_);
    // getpriority can legitimately return -1, so errno is cleared first to tell an error apart.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    // The nice value is only lowered, never raised.
    if (errno == 0 && current > wanted) setpriority(PRIO_PROCESS, tid, wanted);
  }
  while (size > 0) {
    std::lock_guard lock(lock_);
    // The realigner may take only part of the data, so the loop keeps going until everything has
    // been appended and scanned.
    const size_t taken = realigner_.Append(data, size);
    data += taken;
    size -= taken;
    // Marking the dispatching thread lets FreeNodeLocked retire nodes instead of freeing them
    // under a running walk.
    dispatchThread_ = std::this_thread::get_id();
    realigner_.Scan([this](const uint8_t* p) { DispatchLocked(p); });
    dispatchThread_ = std::thread::id();
    FreeRetiredLocked();
  }
}

// The caller passes whole, aligned packets, so the realigner is bypassed.
void TDVBHardware::DispatchPackets(const uint8_t* packets, size_t count) {
  std::lock_guard lock(lock_);
  dispatchThread_ = std::this_thread::get_id();
  for (size_t i = 0; i < count; ++i) DispatchLocked(packets + i * ts::kTSPacketSize);
  dispatchThread_ = std::thread::id();
  FreeRetiredLocked();
}

void TDVBHardware::DispatchLocked(const uint8_t* p) {
  for (size_t i = 0; i < receivers_.size(); ++i) {
    // Exceptions from a receiver or handler are swallowed, so every other one still gets the
    // packet.
    try {
      receivers_[i]->OnStreamPacket(p, ts::kTSPacketSize);
    } catch (...) {
    }
  }
  dataSeen_.store(true, std::memory_order_relaxed);
  const uint16_t pid = ts::PacketPID(p);
  // PATs are watched only outside a tune.
  if (pid == kPATPID && patCount_.load(std::memory_order_relaxed) != kPATCountTuning) patWatch_->Push(p);
  TFilterNode* n = chains_[pid];
  if (!n) return;
  ++stats_.matchedPackets;
  while (n) {
    // The handler may unlink its own node; the node stays valid until the
    // block is done.
    TFilterNode* current = n;
    n = n->next;
    if (current->refCount <= 0) continue;
    try {
      current->handler->OnPacket(p, current->data);
    } catch (...) {
    }
  }
}

bool TDVBHardware::WaitForSourceEnd(std::chrono::milliseconds timeout) {
  if (env_.sleeper)
    env_.sleeper->SleepFor(timeout);
  else
    std::this_thread::sleep_for(timeout);
  // The full timeout is always waited before SourceEnded is checked.
  return SourceEnded();
}

bool TDVBHardware::HasData() const {
  if (!dataSeen_) return false;
  // On a Unicable device, data counts only once a new PAT has been seen since the tune.
  return !UsesUnicable() || patCount_.load() != 0;
}

bool TDVBHardware::WaitForData(std::chrono::milliseconds timeout) {
  // Only data arriving after this call counts; the flag is checked every 50 ms until the deadline.
  dataSeen_ = false;
  const auto deadline = env_.clock->now() + timeout;
  while (!dataSeen_) {
    if (env_.clock->now() >= deadline) return false;
    if (env_.sleeper) {
      // If the sleeper's wait is cut short, the current flag is returned at once.
      if (!env_.sleeper->SleepFor(kDataPoll)) return dataSeen_;
    } else {
      std::this_thread::sleep_for(kDataPoll);
    }
  }
  return true;
}

TDataStats TDVBHardware::Stats() const {
  std::lock_guard lock(lock_);
  TDataStats s = stats_;
  // The realigner's counters are merged into the snapshot under the same lock.
  s.skippedBytes = realigner_.SkippedBytes();
  s.errorPackets = realigner_.ErrorPackets();
  return s;
}

// --- Owners ---

void TDVBHardware::AttachOwner(TDeviceOwner* owner) {
  std::lock_guard lock(lock_);
  owners_.push_back(owner);
  // Kinds are counted modulo kOwnerKindCount, so an out-of-range kind still maps to a slot.
  ++kindCount_[owner->Kind % kOwnerKindCount];
}

bool TDVBHardware::HasOwnerKind(uint8_t kind) const {
  std::lock_guard lock(lock_);
  return kind < kOwnerKindCount && kindCount_[kind] > 0;
}

bool TDVBHardware::DetachOwner(TDeviceOwner* owner) {
  std::lock_guard lock(lock_);
  const auto it = std::find(owners_.begin(), owners_.end(), owner);
  if (it == owners_.end()) return false;
  owners_.erase(it);
  int& count = kindCount_[owner->Kind % kOwnerKindCount];
  // The count never drops below zero.
  if (count > 0) --count;
  return true;
}

}  // namespace vantoro::hardware
