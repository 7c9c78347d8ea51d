#include "hardware/DeviceList.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/Log.h"
#include "core/Text.h"

namespace vantoro::hardware {

namespace {

using channels::TTuningRecord;

// A final score is the place score minus the preemption cost plus this base,
// so a device held by an owner that cannot be preempted falls below zero.
constexpr int64_t kScoreBase = 0x100000;
constexpr int64_t kNotPreemptible = 0x200000;
constexpr int64_t kKindWeight = 4096;
constexpr uint8_t kGroupCount = 8;
constexpr uint16_t kNoPCR = 0xFFFF;

constexpr const char* kLabelAllocate = "AllocateHardware";
constexpr const char* kLabelRelease = "Release";
constexpr const char* kLabelFree = "Free";
constexpr const char* kLabelFreed = "Freed";
constexpr const char* kLabelDeleted = "hamDeleted";
constexpr const char* kLabelDoRelease = "DoRelease";
constexpr const char* kLabelReleaseAll = "ReleaseAll";
constexpr const char* kLabelRemove = "Remove";

bool IsEncrypted(const TTuningRecord& t) { return (t.Flags & channels::kFlagEncrypted) != 0; }

bool IsAttached(const TDVBHardware& device, const TDeviceOwner& owner) {
  const auto& owners = device.Owners();
  return std::find(owners.begin(), owners.end(), &owner) != owners.end();
}

// Whether two tunings leave a shared LNB cable in the same state.
bool SameLNBState(const TTuningRecord& a, const TTuningRecord& b) {
  if (a.TunerType != channels::kSatellite || b.TunerType != channels::kSatellite) return true;
  if (a.PCRPID == kNoPCR || b.PCRPID == kNoPCR) return false;
  return a.Polarity == b.Polarity && a.LNBSelection == b.LNBSelection && a.LNB == b.LNB && a.DiseqC == b.DiseqC &&
         a.DiSEqCValue == b.DiSEqCValue;
}

// A Unicable device does not count as sharing: the user bands keep the
// receivers apart, and the device drops the option when it is made.
bool SharesLNB(const TDeviceEntry& e) {
  if (e.Hardware) return e.Hardware->HasOption(THardwareOption::SharedLNB);
  return e.HasOption(THardwareOption::SharedLNB) && !(e.TunerType == channels::kSatellite && e.SlotFrequency != 0);
}

// True when the device's CAM can serve the tuning's service besides the
// services its other owners receive.
bool CamAllows(const TDVBHardware& device, const TTuningRecord& t, const TDeviceOwner& owner) {
  if (!IsEncrypted(t) || device.HasOption(THardwareOption::MultiPID)) return true;
  for (const TDeviceOwner* q : device.Owners())
    if (q != &owner && q->SID != 0 && q->SID != t.SID) return false;
  return true;
}

// What it costs to take the device from its owners other than the
// requester; with a service, only the owners of other services count.
int64_t OwnerCost(const TDVBHardware* device, const TDeviceOwner& owner, uint16_t sid) {
  if (!device) return 0;
  const int32_t mine = owner.Priority();
  int64_t cost = 0;
  for (const TDeviceOwner* q : device->Owners()) {
    if (q == &owner) continue;
    if (sid != 0 && (q->SID == 0 || q->SID == sid)) continue;
    const int32_t theirs = q->Priority();
    if (q->Kind > owner.Kind || (q->Kind == owner.Kind && mine <= theirs)) return kNotPreemptible;
    cost += theirs + int64_t{q->Kind} * kKindWeight;
  }
  return cost;
}

void LogLine(std::string_view origin, std::string_view label, std::string_view text) {
  core::AppLog().LogText(0, origin, label, text);
}

// Tells the owners of the entry's device, from the last attached to the
// first, that it goes away; they are expected to release it. The first
// failing owner ends the round.
void TellGoingAway(TDeviceEntry& entry) {
  TDVBHardware* device = entry.Hardware.get();
  if (!device) return;
  const std::vector<TDeviceOwner*> owners = device->Owners();
  for (auto it = owners.rbegin(); it != owners.rend() && entry.Hardware.get() == device; ++it) {
    if (!IsAttached(*device, **it)) continue;  // gave the device up meanwhile
    try {
      (*it)->Notify(kNotifyGoingAway, *it);
    } catch (const std::exception& e) {
      core::AppLog().LogException(0, (*it)->Name, kLabelDoRelease, e);
      return;
    } catch (...) {
      LogLine((*it)->Name, kLabelDoRelease, "unknown exception");
      return;
    }
  }
}

}  // namespace

TDVBDevice::TDVBDevice(const TDeviceClassTable& classes, TDVBHardware::TEnvironment environment,
                       TDeviceClaims claims)
    : classes_(classes), environment_(environment), claims_(std::move(claims)) {}

TDVBDevice::~TDVBDevice() { ReleaseAll(); }

bool TDVBDevice::Claim(const TDeviceConfig& entry, core::ClaimOp op) const {
  // Network, stream and file devices may be shared between copies.
  if (!claims_ || !IsScannedDeviceType(entry.DeviceType)) return true;
  return claims_(entry, op);
}

// --- Entries ---

int TDVBDevice::IndexOfHardware(const TDVBHardware* hardware) const {
  if (!hardware) return -1;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->Hardware.get() == hardware) return static_cast<int>(i);
  return -1;
}

int TDVBDevice::IndexOfKey(std::string_view key) const {
  // Keys are section names of the device list file, where case does not count.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (core::EqualsIgnoreCase(entries_[i]->Key, key)) return static_cast<int>(i);
  return -1;
}

TDeviceEntry* TDVBDevice::NewEntry(uint8_t deviceType, int insertAt) {
  const TDeviceClass* cls = classes_.ClassOf(deviceType);
  if (!cls) return nullptr;
  auto entry = std::make_unique<TDeviceEntry>();
  cls->InitEntry(*entry);
  entry->DeviceType = deviceType;
  TDeviceEntry* result = entry.get();
  const bool inRange = insertAt >= 0 && static_cast<size_t>(insertAt) < entries_.size();
  entries_.insert(inRange ? entries_.begin() + insertAt : entries_.end(), std::move(entry));
  return result;
}

void TDVBDevice::Insert(TDeviceConfig config, int insertAt) {
  if (!config.DeviceClass) config.DeviceClass = classes_.ClassOf(config.DeviceType);
  auto entry = std::make_unique<TDeviceEntry>(std::move(config));
  const bool inRange = insertAt >= 0 && static_cast<size_t>(insertAt) < entries_.size();
  entries_.insert(inRange ? entries_.begin() + insertAt : entries_.end(), std::move(entry));
}

void TDVBDevice::Remove(size_t index) {
  if (index >= entries_.size()) return;
  // The owners are told while the entry is still in the list, so that their
  // ReleaseHardware finds it.
  TDeviceEntry* entry = entries_[index].get();
  TellGoingAway(*entry);
  if (entry->Hardware) {
    LogLine(entry->Hardware->Name(), kLabelRemove, "Not released!!");
    entry->Hardware.reset();
    Claim(*entry, core::ClaimOp::Remove);
  }
  // An owner's handler may have changed the list; find the entry again.
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.get() == entry; });
  if (it != entries_.end()) entries_.erase(it);
}

void TDVBDevice::Clear() {
  ReleaseAll();
  entries_.clear();
}

// --- Arbitration ---

int TDVBDevice::SelectDevice(const channels::TTuningRecord& tuning, const TDeviceOwner& owner) const {
  const int64_t n = static_cast<int64_t>(entries_.size());
  int best = -1;
  int64_t bestScore = -1;  // a score below zero is never chosen
  for (size_t i = 0; i < entries_.size(); ++i) {
    const TDeviceEntry& e = *entries_[i];
    if (e.Status == kStatusDoNotUse || !e.Present) continue;
    if (!e.Hardware && !e.DeviceClass && !classes_.ClassOf(e.DeviceType)) continue;
    if (e.TunerType != tuning.TunerType) continue;
    if (channels::IsSecondGeneration(tuning) && !e.HasOption(THardwareOption::DVBS2)) continue;
    if (tuning.Group >= kGroupCount || !(e.Groups >> tuning.Group & 1)) continue;
    if (owner.DeviceIndex >= 0 && static_cast<size_t>(owner.DeviceIndex) != i) continue;
    if (IsEncrypted(tuning) && !e.HasOption(THardwareOption::HasCI)) continue;
    // A device open here is ours whatever the other copies claim.
    if (!e.Hardware && !Claim(e, core::ClaimOp::Query)) continue;

    int64_t place;
    if (const TDVBHardware* d = e.Hardware.get()) {
      const auto& owners = d->Owners();
      const bool attached = IsAttached(*d, owner);
      const bool shareable = owner.Kind != kOwnerUnspecified && owner.Kind != kOwnerScanner &&
                             !d->HasOwnerKind(kOwnerUnspecified) && !d->HasOwnerKind(kOwnerScanner) &&
                             d->IsTunedTo(tuning) && CamAllows(*d, tuning, owner);
      if (owners.empty() || shareable)
        place = n + 2 + (attached ? 0 : 1);
      else if (attached && std::all_of(owners.begin(), owners.end(), [&](auto* q) { return q == &owner; }))
        place = n + 1;
      else
        place = attached ? 1 : 0;
    } else {
      place = n - static_cast<int64_t>(i);  // earlier entries first
    }
    const int64_t score = place - PreemptionCost(i, tuning, owner) + kScoreBase;
    if (score > bestScore) {
      bestScore = score;
      best = static_cast<int>(i);
    }
  }
  return best;
}

namespace {

// The entry of the same hardware open under another tuner type.
int SiblingOf(const std::vector<std::unique_ptr<TDeviceEntry>>& entries, size_t index) {
  const TDeviceEntry& e = *entries[index];
  if (e.DeviceNr < 0) return -1;
  for (size_t j = 0; j < entries.size(); ++j) {
    const TDeviceEntry& s = *entries[j];
    if (j != index && s.Hardware && s.DeviceType == e.DeviceType && s.DeviceNr == e.DeviceNr &&
        s.TunerType != e.TunerType)
      return static_cast<int>(j);
  }
  return -1;
}

// The other open device on the shared LNB cable that the tuning would disturb.
int LNBConflictOf(const std::vector<std::unique_ptr<TDeviceEntry>>& entries, size_t index, const TTuningRecord& t) {
  if (t.TunerType != channels::kSatellite || !SharesLNB(*entries[index])) return -1;
  for (size_t j = 0; j < entries.size(); ++j) {
    const TDVBHardware* d = entries[j]->Hardware.get();
    if (j != index && d && d->HasOption(THardwareOption::SharedLNB) && !SameLNBState(t, d->CurrentTuning()))
      return static_cast<int>(j);
  }
  return -1;
}

}  // namespace

int64_t TDVBDevice::PreemptionCost(size_t index, const channels::TTuningRecord& tuning,
                                   const TDeviceOwner& owner) const {
  if (index >= entries_.size()) return kNotPreemptible;
  const TDVBHardware* d = entries_[index]->Hardware.get();
  uint16_t sid = 0;
  if (d && d->IsTunedTo(tuning)) {
    if (CamAllows(*d, tuning, owner)) return 0;
    sid = tuning.SID;
  }
  int64_t cost = 0;
  if (sid == 0) {
    if (const int j = SiblingOf(entries_, index); j >= 0) cost += OwnerCost(entries_[j]->Hardware.get(), owner, 0);
    if (const int j = LNBConflictOf(entries_, index, tuning); j >= 0)
      cost += OwnerCost(entries_[j]->Hardware.get(), owner, 0);
  }
  return cost + OwnerCost(d, owner, sid);
}

void TDVBDevice::PreemptOwners(size_t index, const channels::TTuningRecord& tuning, TDeviceOwner& owner) {
  if (index >= entries_.size()) return;
  // Tells the owners of one entry, from the last attached to the first. An
  // owner's handler usually releases the device, so the owners are taken
  // from a copy and the entry is looked at again after every call.
  const auto notify = [&](size_t j, uint16_t sid, bool includeFirstIfRequester) {
    TDeviceEntry* entry = entries_[j].get();
    TDVBHardware* device = entry->Hardware.get();
    if (!device) return;
    const std::vector<TDeviceOwner*> owners = device->Owners();
    for (size_t k = owners.size(); k-- > 0;) {
      if (j >= entries_.size() || entries_[j].get() != entry || entry->Hardware.get() != device) return;
      TDeviceOwner* q = owners[k];
      if (q == &owner && !(includeFirstIfRequester && k == 0)) continue;
      if (sid != 0 && (q->SID == 0 || q->SID == sid)) continue;
      if (!IsAttached(*device, *q)) continue;  // gave the device up meanwhile
      try {
        q->Notify(kNotifyTaken, &owner);
      } catch (...) {
        // The owner's trouble must not stop the allocation.
      }
    }
  };

  const TDVBHardware* d = entries_[index]->Hardware.get();
  uint16_t sid = 0;
  if (d && d->IsTunedTo(tuning)) {
    if (CamAllows(*d, tuning, owner)) return;
    sid = tuning.SID;
  }
  if (sid == 0) {
    // The requester may itself hold the twin; it is told too, so that the
    // hardware is free for the other tuner type.
    if (const int j = SiblingOf(entries_, index); j >= 0) notify(static_cast<size_t>(j), 0, true);
    if (const int j = LNBConflictOf(entries_, index, tuning); j >= 0) notify(static_cast<size_t>(j), 0, false);
  }
  notify(index, sid, false);
}

TDVBHardware* TDVBDevice::AllocateHardware(const channels::TTuningRecord& tuning, TDeviceOwner& owner) {
  const int i = SelectDevice(tuning, owner);
  if (i < 0) return nullptr;
  PreemptOwners(static_cast<size_t>(i), tuning, owner);
  if (static_cast<size_t>(i) >= entries_.size()) return nullptr;
  TDeviceEntry& e = *entries_[static_cast<size_t>(i)];

  if (!e.Hardware && Claim(e, core::ClaimOp::Add)) {
    const TDeviceClass* cls = e.DeviceClass ? e.DeviceClass : classes_.ClassOf(e.DeviceType);
    std::unique_ptr<TDVBHardware> device = cls ? cls->CreateDevice(e, environment_) : nullptr;
    if (device && !device->Open()) {
      owner.OpenError = device->OpenError();
      device.reset();
      LogLine(owner.Name, kLabelAllocate, "Open failed");
    }
    if (device)
      e.Hardware = std::move(device);
    else
      Claim(e, core::ClaimOp::Remove);
  }

  if (!e.Hardware) {
    // Try the next best device; this one stays selectable for later requests.
    e.Present = false;
    TDVBHardware* other = AllocateHardware(tuning, owner);
    e.Present = true;
    return other;
  }

  e.Hardware->AttachOwner(&owner);
  LogLine(owner.Name, kLabelAllocate, e.Hardware->Name());
  owner.SID = IsEncrypted(tuning) ? tuning.SID : 0;
  return e.Hardware.get();
}

void TDVBDevice::ReleaseHardware(TDVBHardware*& hardware, TDeviceOwner& owner) {
  const int i = IndexOfHardware(hardware);
  if (i >= 0) {
    TDeviceEntry& e = *entries_[static_cast<size_t>(i)];
    const std::string name = hardware->Name();
    LogLine(owner.Name, kLabelRelease, name);
    hardware->OwnerReleased();
    hardware->DetachOwner(&owner);
    if (hardware->Owners().empty()) {
      LogLine(owner.Name, kLabelFree, name);
      std::unique_ptr<TDVBHardware> device = std::move(e.Hardware);
      try {
        device->Close();
      } catch (const std::exception& ex) {
        core::AppLog().LogException(0, owner.Name, kLabelFree, ex);
      } catch (...) {
        LogLine(owner.Name, kLabelFree, "unknown exception");
      }
      device.reset();
      LogLine(owner.Name, kLabelFreed, name);
      Claim(e, core::ClaimOp::Remove);
      LogLine(owner.Name, kLabelDeleted, name);
    }
  }
  hardware = nullptr;
}

void TDVBDevice::ReleaseAll() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    TDeviceEntry* entry = entries_[i].get();
    if (!entry->Hardware) continue;
    TellGoingAway(*entry);
    if (i < entries_.size() && entries_[i].get() == entry && entry->Hardware) {
      LogLine(entry->Hardware->Name(), kLabelReleaseAll, "Not released!!");
      entry->Hardware.reset();
      Claim(*entry, core::ClaimOp::Remove);
    }
  }
}

}  // namespace vantoro::hardware
