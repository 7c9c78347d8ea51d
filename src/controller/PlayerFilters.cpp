#include "controller/PlayerFilters.h"

#include <algorithm>

#include "hardware/DVBHardware.h"

namespace vantoro::controller {

std::vector<uint16_t> PlayerFilterPIDs(const TPlayerPIDs& p) {
  std::vector<uint16_t> out;
  auto add = [&](uint16_t pid) {
    if (std::find(out.begin(), out.end(), pid) == out.end()) out.push_back(pid);
  };
  // A PID of 0 means "none" for the streams; PID 0 itself (the PAT) is added once.
  if (channels::IsValidPID(p.VPID)) add(p.VPID);
  if (channels::IsValidPID(p.APID)) add(p.APID);
  add(0);
  if (channels::IsValidPID(p.PMTPID)) add(p.PMTPID);
  if (channels::IsValidPID(p.PCRPID) && p.PCRPID != p.VPID && p.PCRPID != p.APID) add(p.PCRPID);
  if (channels::IsValidPID(p.TelePID)) add(p.TelePID);
  if (channels::IsValidPID(p.SubtitlePID)) add(p.SubtitlePID);
  return out;
}

void TPlayerFilters::Register(const TPlayerPIDs& pids) {
  if (!pids.handler) return;
  std::lock_guard lock(mutex_);
  if (!open_) return;
  devices_.BeginUpdate(device_);
  const bool known = std::find(handlers_.begin(), handlers_.end(), pids.handler) != handlers_.end();
  if (known)
    devices_.DelPIDFilter(device_, hardware::kAllPIDs, pids.handler);
  else
    handlers_.push_back(pids.handler);
  for (uint16_t pid : PlayerFilterPIDs(pids)) devices_.AddPIDFilter(device_, pid, 0, pids.handler);
  devices_.EndUpdate(device_);
}

void TPlayerFilters::Close() {
  std::vector<hardware::IPacketHandler*> handlers;
  {
    // The device calls happen outside the lock: the data thread may hold the
    // device's lock while it waits for this one.
    std::lock_guard lock(mutex_);
    open_ = false;
    handlers.swap(handlers_);
  }
  if (handlers.empty()) return;
  devices_.BeginUpdate(device_);
  for (hardware::IPacketHandler* h : handlers) devices_.DelPIDFilter(device_, hardware::kAllPIDs, h);
  devices_.EndUpdate(device_);
}

}  // namespace vantoro::controller
