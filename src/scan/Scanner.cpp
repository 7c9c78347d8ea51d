/*
 * Collects the tables of the one transponder a device is tuned to and turns them into scan
 * entries. OnPacket runs on the device's data thread and hands each packet by PID to the section
 * assemblers of the PAT, SDT, NIT, VCT and the PMTs. Their handlers fill state guarded by mutex_.
 * Begin resets that state and installs the filters; Collect then polls under the same mutex
 * against staged deadlines, removes the filters and has BuildResult merge the PAT programs with
 * SDT and VCT data. PMT filters are limited to pmtSlots_: further PIDs wait in pendingPMTs_ until
 * a finished PMT frees its filter.
 */
#include "scan/Scanner.h"

#include <algorithm>

#include "core/Log.h"
#include "core/Text.h"
#include "core/Utf8.h"
#include "si/CharUtils.h"
#include "ts/DescriptorLoop.h"
#include "ts/NetworkInformationSection.h"
#include "ts/PacketFields.h"
#include "ts/VirtualChannelSection.h"

namespace vantoro::scan {

namespace {

constexpr size_t kMaxNameBytes = 63;
constexpr uint8_t kMultilingualServiceNameTag = 0x5D;
// The waiting thread looks at the tables this often.
constexpr auto kPollSlice = std::chrono::milliseconds(10);

// Trims the text and passes it to core::TruncateUtf8 with kMaxNameBytes; every SDT, NIT and VCT
// name goes through here.
std::string CleanName(std::string_view text) {
  return std::string(core::TruncateUtf8(core::Trim(text), kMaxNameBytes));
}

// These types only matter when a program's PMT was not parsed or a service appears only in the
// SDT; they then stand in for video and audio flags.
bool IsTVServiceType(uint8_t t) { return t == 0x01 || t == 0x11 || t == 0x16 || t == 0x19 || t == 0x1F || t == 0xD3; }
bool IsRadioServiceType(uint8_t t) { return t == 0x02 || t == 0x0A; }

// The ATSC service_type (A/53: 0x02 digital television, 0x03 audio) as the
// DVB service_type of the same kind.
uint8_t DVBServiceTypeOfATSC(uint8_t t) {
  // Any other ATSC type becomes 0, which neither IsTVServiceType nor IsRadioServiceType accepts,
  // so such a channel without a PMT ends up service-only.
  switch (t) {
    case 0x02: return 0x01;
    case 0x03: return 0x02;
    case 0x04: return 0x0C;  // data broadcast
    default: return 0;
  }
}

}  // namespace

// The return after the switch covers values outside the enumerators.
const char* ServiceKindName(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::TV: return "TV";
    case ServiceKind::Radio: return "Radio";
    case ServiceKind::Data: return "Data";
  }
  return "Data";
}

const char* ScanOutcomeName(ScanOutcome outcome) {
  switch (outcome) {
    case ScanOutcome::Complete: return "complete";
    case ScanOutcome::Partial: return "partial";
    case ScanOutcome::NoSignal: return "no signal";
    case ScanOutcome::Cancelled: return "cancelled";
  }
  return "no signal";
}

// A set that has marked nothing has last -1 and is never complete; with last 2, sections 0, 1 and
// 2 must all be seen.
bool TScanner::TSectionSet::Complete() const {
  if (last < 0) return false;
  for (int i = 0; i <= last; ++i)
    if (!seen[static_cast<size_t>(i)]) return false;
  return true;
}

// The bitset has 256 entries, so any uint8_t number fits. Example: sections 0 and 1 arrive with
// last 1, then a section says last 2; the set is cleared and counting restarts from that section.
bool TScanner::TSectionSet::Mark(uint8_t number, uint8_t lastNumber) {
  if (last < 0 || lastNumber != last) {
    // A new last_section_number means another version: count afresh.
    if (last >= 0 && lastNumber != last) seen.reset();
    last = lastNumber;
  }
  if (seen[number]) return false;
  seen[number] = true;
  return true;
}

TScanner::TScanner(hardware::TDVBHardware& device, core::Sleeper& sleeper, TScanTimeouts timeouts)
    : device_(device),
      sleeper_(sleeper),
      timeouts_(timeouts),
      nit_(ts::kSectionCapacity, ts::kNITPID, ts::kNITActualTableId, ts::kNITActualTableId),
      vct_(ts::kPrivateSectionCapacity, kATSCBasePID, ts::kTVCTTableId, ts::kCVCTTableId) {
  // A device taking 1..128 PIDs gets batch 16, leaving 12 PMT slots; 0 or more than 128 gives 124
  // slots.
  const int batch = device.MaxPIDs() > 0 && device.MaxPIDs() <= 128 ? kPMTBatchSmall : kPMTBatchLarge;
  pmtSlots_ = batch - 4;  // PAT, NIT, SDT and the ATSC base PID have theirs
  pat_.SetSectionHandler([this](ts::TSISection& s) { return OnPAT(s); });
  sdt_.SetSectionHandler([this](ts::TSISection& s) { return OnSDT(s); });
  nit_.SetSectionHandler([this](ts::TSISection& s) { return OnNIT(s); });
  vct_.SetSectionHandler([this](ts::TSISection& s) { return OnVCT(s); });
}

// Removing the filters here means the device keeps no filter that points at a destroyed handler.
TScanner::~TScanner() { Abort(); }

// Beyond StartOverLocked, this also forgets the PAT assembler, all PMT assemblers and any NIT PID
// taken from an earlier PAT. The caller holds mutex_.
void TScanner::ResetLocked() {
  pat_.Reset();
  pmts_.clear();
  nitPID_ = ts::kNITPID;
  nit_.SetPID(ts::kNITPID);
  StartOverLocked();
}

bool TScanner::Begin(bool networkSearch) {
  // Abort removes the previous collection's filters before the state is reset, so no old filter
  // feeds the fresh state.
  Abort();
  {
    std::lock_guard lock(mutex_);
    ResetLocked();
    networkSearch_ = networkSearch;
  }
  device_.BeginUpdate();
  bool ok = device_.AddPIDFilter(ts::kPATPID, 0, this, 0);
  ok = ok && device_.AddPIDFilter(ts::kSDTPID, 0, this, 0);
  ok = ok && device_.AddPIDFilter(ts::kNITPID, 0, this, 0);
  ok = ok && device_.AddPIDFilter(kATSCBasePID, 0, this, 0);
  device_.EndUpdate();
  // Set even when a filter failed, so that Abort removes the filters that did go in.
  filtering_ = true;
  if (!ok) Abort();
  return ok;
}

void TScanner::Abort() {
  if (!filtering_) return;
  // kAllPIDs removes every filter of this handler, including the NIT and PMT filters that were
  // added after Begin.
  device_.DelPIDFilter(hardware::kAllPIDs, this, 0);
  filtering_ = false;
}

// A PAT of another multiplex: what came so far was the previous
// transponder's, which its source delivered until the tune stopped it (the
// filters go in before the tune). The tables are taken afresh; the PMT
// filters stay, with their assemblers emptied.
void TScanner::StartOverLocked() {
  sdt_.Reset();
  vct_.Reset();
  nit_.Reset();
  for (auto& [pid, section] : pmts_) section->Reset();
  pendingPMTs_.clear();
  // Fresh sets have last -1, so completion is counted anew for the new multiplex.
  patSections_ = sdtSections_ = nitSections_ = vctSections_ = TSectionSet{};
  havePAT_ = false;
  tsid_ = 0;
  programs_.clear();
  services_.clear();
  sdtNetworkID_ = 0;
  virtualChannels_.clear();
  networkID_ = 0;
  networkName_.clear();
  announced_.clear();
}

void TScanner::OnPacket(const uint8_t* packet, uintptr_t) {
  const std::span<const uint8_t> p(packet, ts::kTSPacketSize);
  // The PID is read before locking. The NIT and PMT checks are separate ifs because their PIDs
  // come from the PAT and can coincide with any PID.
  const uint16_t pid = ts::PacketPID(packet);
  std::lock_guard lock(mutex_);
  if (pid == ts::kPATPID) {
    pat_.PushPacket(p);
  } else if (pid == ts::kSDTPID) {
    sdt_.PushPacket(p);
  } else if (pid == kATSCBasePID) {
    vct_.PushPacket(p);
  }
  if (pid == nitPID_) nit_.PushPacket(p);
  if (const auto it = pmts_.find(pid); it != pmts_.end()) it->second->PushPacket(p);
}

bool TScanner::OnPAT(ts::TSISection& s) {
  if (!s.CurrentNext()) return false;
  // A PAT with another transport_stream_id starts the tables over; this section is then marked in
  // the emptied set.
  if (havePAT_ && s.TableIdExtension() != tsid_) StartOverLocked();
  // A repeated section returns here, so its programs are not queued twice.
  if (!patSections_.Mark(s.SectionNumber(), s.LastSectionNumber())) return false;
  havePAT_ = true;
  tsid_ = s.TableIdExtension();
  const auto section = s.Section();
  const size_t count = ts::TPATSection::ProgramCount(section);
  for (size_t i = 0; i < count; ++i) {
    const ts::TPATProgram program = ts::TPATSection::Program(section, i);
    // PIDs 0-15 and the null PID 8191 cannot carry a PMT.
    if (program.PID < 16 || program.PID > 8190) continue;
    // Program number 0 names the NIT PID. Once nitPID_ changes, OnPacket no longer routes packets
    // on the former PID to nit_.
    if (program.program_number == 0) {
      if (program.PID != nitPID_) {
        nitPID_ = program.PID;
        nit_.SetPID(nitPID_);
        device_.AddPIDFilter(nitPID_, 0, this, 0);
      }
      continue;
    }
    const bool known = std::any_of(programs_.begin(), programs_.end(),
                                   [&](const TProgram& p) { return p.SID == program.program_number; });
    // Programs are unique by SID and capped at kMaxScanEntries.
    if (known || programs_.size() >= kMaxScanEntries) continue;
    programs_.push_back({program.program_number, program.PID, {}, false});
    // Several programs may share one PMT PID; it is queued once, and OnPMT handles every program
    // on it.
    const bool queued = pmts_.count(program.PID) != 0 ||
                        std::find(pendingPMTs_.begin(), pendingPMTs_.end(), program.PID) != pendingPMTs_.end();
    if (!queued) pendingPMTs_.push_back(program.PID);
  }
  // Only a new section gets this far, so the PMT clock starts when the last PAT section arrives.
  if (patSections_.Complete()) patAt_ = lastPMTAt_ = Now();
  FillPMTFiltersLocked();
  return false;
}

// Example: with 12 slots and 30 PMT PIDs, 12 are filtered and 18 wait. Each finished PID frees a
// slot for the next one in the queue.
void TScanner::FillPMTFiltersLocked() {
  while (!pendingPMTs_.empty() && static_cast<int>(pmts_.size()) < pmtSlots_) {
    const uint16_t pid = pendingPMTs_.front();
    if (!device_.AddPIDFilter(pid, 0, this, 0)) break;  // the device is full: wait for a free filter
    pendingPMTs_.pop_front();
    auto section = std::make_unique<ts::TPMTSection>(pid);
    section->SetSectionHandler([this](ts::TSISection& s) { return OnPMT(s); });
    pmts_.emplace(pid, std::move(section));
  }
}

// A program counts as parsed only when both its PMT PID and its program_number match. The PID's
// filter is released once every program sharing that PID is parsed.
bool TScanner::OnPMT(ts::TSISection& s) {
  if (!s.CurrentNext()) return false;
  auto& section = static_cast<ts::TPMTSection&>(s);
  const uint16_t pid = s.PID();
  const uint8_t mode = device_.TunerType();
  bool pidDone = true;
  for (TProgram& p : programs_) {
    if (p.PMTPID != pid) continue;
    if (!p.Parsed && p.SID == section.ProgramNumber()) {
      p.Streams.Parse(section, mode);
      p.Parsed = true;
      // Each new PMT pushes the PMT deadline in Collect further out.
      lastPMTAt_ = Now();
    }
    pidDone = pidDone && p.Parsed;
  }
  if (pidDone) {
    // Its filter goes to the next PMT waiting; the section object lives
    // on until this packet is done with it.
    device_.DelPIDFilter(pid, this, 0);
    auto it = pmts_.find(pid);
    if (it != pmts_.end()) {
      retiredPMTs_.push_back(std::move(it->second));
      pmts_.erase(it);
    }
    FillPMTFiltersLocked();
  }
  return false;
}

bool TScanner::OnSDT(ts::TSISection& s) {
  // Only SDT-actual sections count. Before a PAT arrives, any TSID is accepted.
  if (!s.CurrentNext() || s.TableId() != ts::kSDTActualTableId) return false;
  if (havePAT_ && s.TableIdExtension() != tsid_) return false;
  if (!sdtSections_.Mark(s.SectionNumber(), s.LastSectionNumber())) return false;
  auto& sdt = static_cast<ts::TSDTSection&>(s);
  sdtNetworkID_ = sdt.OriginalNetworkID();
  auto loop = sdt.Services();
  for (ts::TSDTService service; loop.Next(service);) {
    TServiceInfo info;
    info.OriginalNetworkID = sdtNetworkID_;
    info.FreeCAMode = service.free_CA_mode;
    ts::TDescriptorLoop descriptors(service.descriptors);
    for (ts::TDescriptor d; descriptors.Next(d);) {
      if (d.descriptor_tag == ts::kServiceDescriptorTag) {
        core::ByteReader r(d.data);
        info.ServiceType = r.u8();
        const std::string provider = CleanName(si::ReadDvbName(r));
        const std::string name = CleanName(si::ReadDvbName(r));
        // The first non-empty name wins, whichever descriptor carries it.
        if (info.Provider.empty()) info.Provider = provider;
        if (info.Name.empty()) info.Name = name;
      } else if (d.descriptor_tag == kMultilingualServiceNameTag) {
        core::ByteReader r(d.data);
        r.skip(3);  // ISO_639_language_code
        const std::string provider = CleanName(si::ReadDvbName(r));
        const std::string name = CleanName(si::ReadDvbName(r));
        if (info.Provider.empty()) info.Provider = provider;
        if (info.Name.empty()) info.Name = name;
      }
    }
    // emplace keeps the first entry seen for a service_id.
    services_.emplace(service.service_id, std::move(info));
  }
  return false;
}

// NIT sections are not checked against tsid_. network_id follows the latest new section, while the
// name comes from the first section that has one.
bool TScanner::OnNIT(ts::TSISection& s) {
  if (!s.CurrentNext()) return false;
  const ts::TNetworkInformationSection nit(s.PID(), s.Section());
  if (!nit.Valid()) return false;
  if (!nitSections_.Mark(nit.section_number(), nit.last_section_number())) return false;
  networkID_ = nit.network_id();
  if (networkName_.empty()) networkName_ = CleanName(nit.NetworkName());
  for (const ts::TNITTransportStream& t : nit.TransportStreams()) {
    // Transport streams without a delivery descriptor are not announced.
    if (!t.delivery) continue;
    announced_.push_back({t.transport_stream_id, t.original_network_id, *t.delivery});
  }
  return false;
}

bool TScanner::OnVCT(ts::TSISection& s) {
  if (!s.CurrentNext()) return false;
  std::unique_ptr<ts::TVirtualChannelSection> vct;
  // vct_ accepts both the terrestrial and the cable table id, so the table id picks the parser.
  if (s.TableId() == ts::kTVCTTableId)
    vct = std::make_unique<ts::TTerrestrialVirtualChannelSection>(s.PID(), s.Section());
  else
    vct = std::make_unique<ts::TCableVirtualChannelSection>(s.PID(), s.Section());
  if (!vct->Valid()) return false;
  if (!vctSections_.Mark(vct->section_number(), vct->last_section_number())) return false;
  for (const ts::TATSCVirtualChannel& c : vct->Channels()) {
    TVirtualChannel v;
    v.TSID = c.channel_TSID;
    v.SourceID = c.source_id;
    v.Major = c.major_channel_number;
    v.Minor = c.minor_channel_number;
    v.ServiceType = DVBServiceTypeOfATSC(c.service_type);
    v.AccessControlled = c.access_controlled;
    v.Name = CleanName(c.short_name);
    // Keyed by program_number; BuildResult uses a channel only when its channel_TSID equals tsid_.
    virtualChannels_.emplace(c.program_number, std::move(v));
  }
  return false;
}

// A complete PAT that lists no programs counts as having all its PMTs.
bool TScanner::PMTsThereLocked() const {
  return patSections_.Complete() &&
         std::all_of(programs_.begin(), programs_.end(), [](const TProgram& p) { return p.Parsed; });
}

bool TScanner::AllThereLocked() const {
  if (!PMTsThereLocked()) return false;
  // Either an SDT or a VCT suffices; the NIT is required only for a network search.
  if (!sdtSections_.Complete() && !vctSections_.Complete()) return false;
  return !networkSearch_ || nitSections_.Complete();
}

TSignalSample TScanner::SampleSignal() {
  TSignalSample s;
  s.Level = std::clamp(device_.GetSignalLevel(), 0, 100);
  s.Locked = device_.IsSignalLocked();
  const hardware::TDataStats now = device_.Stats();
  // Example: matched packets go from 1000 to 1900 and errors from 10 to 110, so good is 900, bad
  // is 100 and quality is 90. The min turns a counter that went backwards into 0.
  const uint64_t good = now.matchedPackets - std::min(now.matchedPackets, lastStats_.matchedPackets);
  const uint64_t bad = now.errorPackets - std::min(now.errorPackets, lastStats_.errorPackets);
  if (good + bad > 0) s.Quality = static_cast<int32_t>(good * 100 / (good + bad));
  lastStats_ = now;
  return s;
}

TTransponderResult TScanner::Collect(const std::atomic<bool>* cancel) {
  const auto start = Now();
  ScanOutcome outcome = ScanOutcome::Partial;
  // pmtsAt is fixed the first time all PMTs are there and starts the SDT wait.
  core::MonotonicClock::time_point pmtsAt{};
  bool pmtsThere = false;
  core::MonotonicClock::time_point nextSignal = start;
  // The baseline makes the first sample count only packets that arrived after Collect began.
  if (signalProbe_) lastStats_ = device_.Stats();
  for (;;) {
    if (signalProbe_ && Now() >= nextSignal) {
      signalProbe_(SampleSignal());
      nextSignal = Now() + signalInterval_;
    }
    bool ended = device_.SourceEnded();  // read before the tables: all it delivered is in them
    core::MonotonicClock::time_point deadline;
    {
      std::lock_guard lock(mutex_);
      if (AllThereLocked()) {
        outcome = ScanOutcome::Complete;
        break;
      }
      // The deadlines are staged. With Factor 2, the PAT gets 6 s from the start, each PMT 15 s
      // after the last one, and the SDT, VCT and NIT 10 s after the PMTs.
      if (!patSections_.Complete()) {
        deadline = start + Scaled(timeouts_.PAT);
      } else if (!PMTsThereLocked()) {
        deadline = lastPMTAt_ + Scaled(timeouts_.PMT);
      } else {
        if (!pmtsThere) pmtsThere = true, pmtsAt = Now();
        deadline = pmtsAt + Scaled(timeouts_.SDT);
      }
      if (ended || Now() >= deadline) {
        // Partial when any PAT section came, NoSignal otherwise.
        outcome = havePAT_ ? ScanOutcome::Partial : ScanOutcome::NoSignal;
        break;
      }
    }
    if (cancel && cancel->load()) {
      outcome = ScanOutcome::Cancelled;
      break;
    }
    // The wait is capped at kPollSlice, so cancel and newly arrived tables are seen within about
    // 10 ms. A false return from SleepUntil counts as cancellation.
    if (!sleeper_.SleepUntil(std::min(deadline, Now() + kPollSlice))) {
      outcome = ScanOutcome::Cancelled;
      break;
    }
  }
  // Once the filters are gone no handler runs, so the retired PMT assemblers can be freed and the
  // state read.
  Abort();
  std::lock_guard lock(mutex_);
  retiredPMTs_.clear();
  return BuildResult(outcome);
}

// Network data and signal are returned even without a PAT; entries need one.
TTransponderResult TScanner::BuildResult(ScanOutcome outcome) const {
  TTransponderResult result;
  result.Outcome = outcome;
  result.TransportStreamID = tsid_;
  result.NetworkID = networkID_;
  result.NetworkName = networkName_;
  result.Announced = announced_;
  result.SignalLevel = device_.GetSignalLevel();
  result.Locked = device_.IsSignalLocked();
  if (!havePAT_) return result;
  bool anySDTMatch = false;
  for (const TProgram& p : programs_) {
    TScanEntry e;
    e.SID = p.SID;
    e.PMTPID = p.PMTPID;
    e.PMTParsed = p.Parsed;
    e.Streams = p.Streams;
    // Only these three flags carry over from the stream flags; video and audio are derived here
    // from the PIDs and counts.
    e.Flags = p.Streams.Flags & (kScanEncrypted | kScanLanguagesDiffer | kScanTypesDiffer);
    if (channels::IsValidPID(p.Streams.VideoPID)) e.Flags |= kScanHasVideo;
    if (p.Streams.AudioCount > 0) e.Flags |= kScanHasAudio;
    if (const auto it = services_.find(p.SID); it != services_.end()) {
      anySDTMatch = true;
      e.NetworkID = it->second.OriginalNetworkID;
      e.ServiceType = it->second.ServiceType;
      e.ServiceName = it->second.Name;
      e.ProviderName = it->second.Provider;
    }
    // VCT data overrides the SDT's. The VCT's source_id goes into NetworkID.
    if (const auto it = virtualChannels_.find(p.SID); it != virtualChannels_.end() && it->second.TSID == tsid_) {
      e.NetworkID = it->second.SourceID;
      e.ServiceType = it->second.ServiceType;
      e.ServiceName = it->second.Name;
      e.MajorChannel = it->second.Major;
      e.MinorChannel = it->second.Minor;
      if (it->second.AccessControlled) e.Flags |= kScanEncrypted;
    }
    if (!e.HasVideo() && !e.HasAudio()) {
      // Without its PMT the service type says what the service is.
      if (!e.PMTParsed && IsTVServiceType(e.ServiceType)) e.Flags |= kScanHasVideo | kScanHasAudio;
      else if (!e.PMTParsed && IsRadioServiceType(e.ServiceType)) e.Flags |= kScanHasAudio;
      else e.Flags |= kScanServiceOnly;
    }
    result.Entries.push_back(std::move(e));
  }
  // Entries still without a network id take the SDT's original_network_id, but only if at least
  // one program matched an SDT service.
  if (anySDTMatch)
    for (TScanEntry& e : result.Entries)
      if (e.NetworkID == 0) e.NetworkID = sdtNetworkID_;
  // Services the SDT lists but the PAT does not.
  for (const auto& [sid, info] : services_) {
    // SDT-only services fill the list up to kMaxScanEntries, counting the PAT entries already in
    // it.
    if (result.Entries.size() >= kMaxScanEntries) break;
    if (std::any_of(programs_.begin(), programs_.end(), [id = sid](const TProgram& p) { return p.SID == id; })) continue;
    TScanEntry e;
    e.SID = sid;
    e.NetworkID = info.OriginalNetworkID;
    e.ServiceType = info.ServiceType;
    e.ServiceName = info.Name;
    e.ProviderName = info.Provider;
    // These entries have no PMT, so free_CA_mode alone decides encryption.
    e.Flags = kScanServiceOnly | (info.FreeCAMode ? kScanEncrypted : 0);
    if (IsTVServiceType(info.ServiceType)) e.Flags |= kScanHasVideo | kScanHasAudio;
    else if (IsRadioServiceType(info.ServiceType)) e.Flags |= kScanHasAudio;
    result.Entries.push_back(std::move(e));
  }
  return result;
}

}  // namespace vantoro::scan
