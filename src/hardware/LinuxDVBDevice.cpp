/*
 * Drives one Linux DVB frontend through an IDVBKernel. OpenDevice opens the frontend, reads what
 * it receives, then opens the demux and dvr and programs the PID filter; StartStreaming runs a
 * reader thread that polls the dvr and hands blocks to ProcessData. Tune builds a property list
 * with MakeTuneRequest, sets tone, supply and DiSEqC first for satellite, then waits for lock
 * while discard_ keeps the reader from delivering bytes. demuxMutex_ guards the demux handle and
 * the programmed PID list that UpdatePIDs, CloseDevice and DemuxPIDs share. The device class scans
 * adapters and frontends and makes one configuration entry per frontend and tuner type.
 */
#include "hardware/LinuxDVBDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Log.h"
#include "core/Text.h"
#include "core/Thread.h"
#include "ts/PacketFields.h"

namespace vantoro::hardware {

namespace {

// Waited between tone or supply switching and a DiSEqC command, after the command, and before a
// tone burst.
constexpr auto kSecPause = std::chrono::milliseconds(15);  // settling of the LNB supply and tone
constexpr size_t kReadBlock = 348 * ts::kTSPacketSize;     // about 64 KiB
// stop_ is only checked between polls, so StopReader's join can wait up to this long plus one
// read.
constexpr int kPollMs = 100;                               // how often the reader looks for a stop
constexpr uint64_t kOverflowLogEvery = 100;

// Symbolic name for the errno values this file reports; a value not listed, such as 5000, becomes
// "errno 5000".
std::string ErrorName(int error) {
  switch (error) {
    case EBUSY: return "EBUSY";
    case ENODEV: return "ENODEV";
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case EIO: return "EIO";
    case EREMOTEIO: return "EREMOTEIO";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EINVAL: return "EINVAL";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case EOVERFLOW: return "EOVERFLOW";
    default: return "errno " + std::to_string(error);
  }
}

// The delivery systems of a frontend of the old API, which cannot list them.
std::vector<uint8_t> SystemsOfType(uint32_t type, uint32_t caps) {
  // Fallback used by ReadFrontendInfo when DTV_ENUM_DELSYS lists nothing; FE_CAN_2G_MODULATION
  // adds the second-generation system to satellite and terrestrial. An unknown type gives an empty
  // list, so such a frontend serves no tuner type.
  switch (type) {
    case FE_QPSK: return (caps & FE_CAN_2G_MODULATION) ? std::vector<uint8_t>{SYS_DVBS, SYS_DVBS2}
                                                        : std::vector<uint8_t>{SYS_DVBS};
    case FE_QAM: return {SYS_DVBC_ANNEX_A};
    case FE_OFDM: return (caps & FE_CAN_2G_MODULATION) ? std::vector<uint8_t>{SYS_DVBT, SYS_DVBT2}
                                                        : std::vector<uint8_t>{SYS_DVBT};
    // An ATSC frontend is taken to receive both 8VSB broadcast and QAM cable (annex B).
    case FE_ATSC: return {SYS_ATSC, SYS_DVBC_ANNEX_B};
  }
  return {};
}

// Word appended to the names of frontends serving several tuner types, indexed by the tuner type
// number; a number past the table gives "".
const char* TunerTypeWord(uint8_t t) {
  static constexpr const char* kWords[] = {"Cable", "Satellite", "Terrestrial", "ATSC"};
  return t < std::size(kWords) ? kWords[t] : "";
}

}  // namespace

// Builds the kernel's name of the frontend, e.g. adapter 1, frontend 0 gives "dvb1.frontend0";
// Parse reverses it.
std::string TFrontendAddress::InstID() const {
  return "dvb" + std::to_string(adapter) + ".frontend" + std::to_string(frontend);
}

// Expects "dvb", the adapter number, ".frontend" and the frontend number, both integers in 0..255.
// Example: "dvb2.frontend1" finds the dot at 4, reads "2" from offset 3 and "1" from offset 13.
// The "dvb" prefix keeps the dot at 3 or more, so dot - 3 cannot wrap.
std::optional<TFrontendAddress> TFrontendAddress::Parse(const std::string& instID) {
  const std::string_view s(instID);
  const size_t dot = s.find(".frontend");
  if (!s.starts_with("dvb") || dot == std::string_view::npos) return std::nullopt;
  const auto a = core::ParseInt64(s.substr(3, dot - 3));
  const auto f = core::ParseInt64(s.substr(dot + 9));
  if (!a || !f || *a < 0 || *a > 255 || *f < 0 || *f > 255) return std::nullopt;
  return TFrontendAddress{static_cast<int>(*a), static_cast<int>(*f)};
}

// Only a failing FE_GET_INFO is an error; info is reset after that call succeeds, so on failure it
// keeps its earlier contents.
bool ReadFrontendInfo(IDVBKernel& kernel, int fd, TFrontendInfo& info, std::string& error) {
  dvb_frontend_info fi{};
  if (const int r = kernel.Ioctl(fd, FE_GET_INFO, &fi); r < 0) {
    error = "FE_GET_INFO failed (" + ErrorName(-r) + ")";
    return false;
  }
  info = TFrontendInfo();
  // The driver may fill the whole name array with no terminator, so strnlen bounds the copy by the
  // array size.
  info.name.assign(fi.name, strnlen(fi.name, sizeof fi.name));
  info.name = std::string(core::Trim(info.name));
  // The type and the capabilities as plain numbers: a driver may set values
  // and bits their enums do not name.
  uint32_t type = 0;
  uint32_t caps = 0;
  static_assert(sizeof(type) == sizeof(fi.type) && sizeof(caps) == sizeof(fi.caps));
  std::memcpy(&type, &fi.type, sizeof type);
  std::memcpy(&caps, &fi.caps, sizeof caps);
  info.caps = caps;
  dtv_property p{};
  p.cmd = DTV_ENUM_DELSYS;
  dtv_properties ps{1, &p};
  // DTV_ENUM_DELSYS lists the systems of a v5 frontend; if the call fails, the type-based list
  // below fills in.
  if (kernel.Ioctl(fd, FE_GET_PROPERTY, &ps) >= 0) {
    // The count is clamped to the property's buffer, so a driver reporting a larger len cannot
    // make the copy read past it.
    const uint32_t n = std::min<uint32_t>(p.u.buffer.len, sizeof p.u.buffer.data);
    info.systems.assign(p.u.buffer.data, p.u.buffer.data + n);
  }
  if (info.systems.empty()) info.systems = SystemsOfType(type, caps);
  return true;
}

// --- The device ---

TLinuxDVBDevice::TLinuxDVBDevice(const TDeviceConfig& entry, TEnvironment environment, IDVBKernel& kernel)
    : TDVBHardware(entry, environment),
      kernel_(kernel),
      address_(TFrontendAddress::Parse(entry.InstID)),
      sleeper_(environment.sleeper ? *environment.sleeper : static_cast<core::Sleeper&>(ownSleeper_)) {
  // Options that change how MakeTuneRequest builds requests are read once here. sleeper_ is bound
  // to the environment's sleeper when one is given, else to ownSleeper_, which is declared before
  // it and so already exists.
  tuneOptions_.isdb = entry.HasOption(THardwareOption::ISDBTuner);
  tuneOptions_.forceAutoModulation = entry.HasOption(THardwareOption::ForceAutoModulation);
}

TLinuxDVBDevice::~TLinuxDVBDevice() {
  // StopReader joins a still-running reader, so the std::thread is not destroyed while joinable,
  // which would end the program.
  Close();
  StopReader();
}

// Logs the text under the device's name and the label, and stores it as the device's problem
// through SetProblem.
void TLinuxDVBDevice::Problem(const std::string& label, const std::string& text) {
  core::AppLog().LogText(0, Name(), label, text);
  SetProblem(text);
}

// Maps an errno to a message naming what failed. ENOENT and ENODEV also set gone_, which makes
// IsReady false and makes Tune and StartStreaming refuse until OpenDevice clears it.
std::string TLinuxDVBDevice::Explain(int error, const std::string& what) {
  switch (error) {
    case EBUSY:
      return what + " is in use by another program (EBUSY)";
    case EACCES:
    case EPERM:
      return "no permission for " + what + ": add your user to the \"video\" group and log in again";
    case ENOENT:
    case ENODEV:
      gone_ = true;
      return "\"" + Name() + "\" is gone (" + what + ": the tuner was unplugged or its driver unloaded)";
    case EIO:
    case EREMOTEIO:
    case ETIMEDOUT:
      return what + " does not answer (" + ErrorName(error) +
             "): its firmware may be missing; see the kernel log (dmesg) and install the firmware package";
    default:
      return what + " failed (" + ErrorName(error) + ": " + std::strerror(error) + ")";
  }
}

// Opens the frontend, reads its info, then opens demux and dvr; the first failure is reported
// through Problem and returns false. gone_ is cleared first so a replugged tuner can be opened
// again.
bool TLinuxDVBDevice::OpenDevice() {
  gone_ = false;
  if (!address_) {
    Problem("OpenDevice", "\"" + Name() + "\" names no frontend (InstID \"dvbA.frontendF\" expected)");
    return false;
  }
  const int a = address_->adapter, f = address_->frontend;
  // Every file is opened non-blocking; a negative return is a negated errno, handed to Explain
  // with the path.
  auto open = [&](TKernelFile& file, const std::string& path, int flags) {
    const int fd = kernel_.Open(path, flags | O_NONBLOCK);
    if (fd < 0) {
      Problem("OpenDevice", Explain(-fd, path));
      return false;
    }
    file = TKernelFile(kernel_, fd);
    return true;
  };
  if (!open(frontend_, FrontendPath(a, f), O_RDWR)) return false;
  std::string error;
  if (!ReadFrontendInfo(kernel_, frontend_.fd(), info_, error)) {
    Problem("OpenDevice", FrontendPath(a, f) + ": " + error);
    return false;
  }
  // The demux is opened read-write for its filter ioctls, the dvr read-only since it only delivers
  // the filtered packets.
  if (!open(demux_, DemuxPath(a, f), O_RDWR) || !open(dvr_, DvrPath(a, f), O_RDONLY)) return false;
  // A larger buffer rides out a busy machine; a driver that refuses keeps its own.
  kernel_.Ioctl(dvr_.fd(), DMX_SET_BUFFER_SIZE, reinterpret_cast<void*>(static_cast<uintptr_t>(kDvrBufferSize)));
  {
    std::lock_guard lock(demuxMutex_);
    // The fresh demux has no filter, so the list is emptied; ProgramDemux then restarts the filter
    // instead of comparing against PIDs of an earlier opening.
    demuxPIDs_.clear();
  }
  core::AppLog().LogText(0, Name(), "OpenDevice", info_.name + " on " + FrontendPath(a, f));
  // Programs the demux now that it is valid; before this ProgramDemux returned early without
  // setting anything.
  UpdatePIDs();
  return true;
}

void TLinuxDVBDevice::CloseDevice() {
  // The reader is stopped first because it polls and reads dvr_. dvr and demux are reset under
  // demuxMutex_ together with the PID list, so ProgramDemux never sees a demux whose list is
  // stale.
  StopReader();
  {
    std::lock_guard lock(demuxMutex_);
    demuxPIDs_.clear();
    dvr_.Reset();
    demux_.Reset();
  }
  frontend_.Reset();
}

bool TLinuxDVBDevice::StartStreaming() {
  // Returns true without a second thread when the reader already runs. stop_ is cleared before the
  // thread starts, so Run does not leave at once after an earlier StopReader.
  if (!dvr_.valid() || gone_) return false;
  if (reader_.joinable()) return true;
  stop_ = false;
  reader_ = std::thread([this] {
    core::NameThisThread("dvb reader");
    Run();
  });
  return true;
}

void TLinuxDVBDevice::StopStreaming() { StopReader(); }

void TLinuxDVBDevice::StopReader() {
  stop_ = true;
  // Joining is skipped on the reader thread itself, where join would deadlock; after a join the
  // thread is no longer joinable, so StartStreaming can start a new one.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

// Polls the dvr with a timeout so stop_ is rechecked at least every kPollMs, reads up to
// kReadBlock bytes and hands them to ProcessData unless a tune is switching. A poll error or an
// unexpected read error is reported and ends the thread; EINTR, EAGAIN, a timeout or an empty read
// just loop.
void TLinuxDVBDevice::Run() {
  std::vector<uint8_t> buffer(kReadBlock);
  while (!stop_) {
    pollfd p{dvr_.fd(), POLLIN, 0};
    const int ready = kernel_.Poll(&p, 1, kPollMs);
    // Kernel calls return negated errno values; EINTR and a zero result (poll timeout) go back to
    // the stop check.
    if (ready == -EINTR || ready == 0) continue;
    if (ready < 0) {
      // address_ is set here: dvr_ only becomes valid in OpenDevice after the address was found.
      Problem("Read", Explain(-ready, DvrPath(address_->adapter, address_->frontend)));
      break;
    }
    const ssize_t n = kernel_.Read(dvr_.fd(), buffer.data(), buffer.size());
    if (n > 0) {
      // discard_ drops the bytes that arrive while Tune switches transponders, so data of the old
      // transponder is not delivered.
      if (!discard_) ProcessData(buffer.data(), static_cast<size_t>(n));
    } else if (n == -EOVERFLOW) {
      // The kernel dropped what did not fit; the packet realignment finds
      // the stream again, so only the count is kept.
      const uint64_t count = overflows_.fetch_add(1) + 1;
      // fetch_add returns the count before the increment, hence the + 1. The first overflow and
      // every kOverflowLogEvery-th are logged, e.g. counts 1, 100 and 200, so a long overload does
      // not flood the log.
      if (count == 1 || count % kOverflowLogEvery == 0)
        core::AppLog().LogText(0, Name(), "Read", "the receive buffer ran over (" + std::to_string(count) +
                                                     " times): packets were lost");
    } else if (n == 0 || n == -EAGAIN || n == -EINTR) {
      continue;
    } else {
      Problem("Read", Explain(static_cast<int>(-n), DvrPath(address_->adapter, address_->frontend)));
      gone_ = gone_ || n == -ENODEV;
      break;
    }
  }
}

// --- Tuning ---

void TLinuxDVBDevice::Pause(std::chrono::milliseconds d) { sleeper_.SleepFor(d); }

bool TLinuxDVBDevice::SetVoltage(fe_sec_voltage voltage) {
  // The voltage is passed as the ioctl argument value itself, not through a pointer, hence the
  // cast through uintptr_t; a failure is reported and returned as false.
  const int r = kernel_.Ioctl(frontend_.fd(), FE_SET_VOLTAGE, reinterpret_cast<void*>(static_cast<uintptr_t>(voltage)));
  if (r < 0) Problem("Tune", Explain(-r, "switching the LNB supply"));
  return r >= 0;
}

bool TLinuxDVBDevice::SetTone(fe_sec_tone_mode tone) {
  const int r = kernel_.Ioctl(frontend_.fd(), FE_SET_TONE, reinterpret_cast<void*>(static_cast<uintptr_t>(tone)));
  if (r < 0) Problem("Tune", Explain(-r, "switching the 22 kHz tone"));
  return r >= 0;
}

// Refuses a gone or unopened tuner, builds the property list, then for satellite sets tone, supply
// and optional DiSEqC before FE_SET_PROPERTY and the wait for lock. The problem text is emptied
// only after the lock.
bool TLinuxDVBDevice::Tune(const channels::TTuningRecord& tuning, bool sendDiSEqC) {
  if (gone_) {
    Problem("Tune", "\"" + Name() + "\" is gone (the tuner was unplugged or its driver unloaded)");
    return false;
  }
  if (!frontend_.valid()) {
    Problem("Tune", "\"" + Name() + "\" is not open");
    return false;
  }
  TTuneRequest request;
  std::string error;
  if (!MakeTuneRequest(tuning, info_, tuneOptions_, request, error)) {
    Problem("Tune", error);
    return false;
  }
  // discard_ is set before any switching; Deliver's destructor clears it again on every return,
  // the early failures included.
  discard_ = true;
  struct Deliver {
    std::atomic<bool>& discard;
    ~Deliver() { discard = false; }
  } deliver{discard_};
  if (request.satellite) {
    // DiSEqC goes without the tone; a Unicable command needs the high supply.
    const bool unicable = tuning.DiseqC == kDiseqcUnicable;
    if (!SetTone(SEC_TONE_OFF)) return false;
    // For Unicable the command is sent at 18 V and the record's supply follows after it; otherwise
    // the record's supply is set here once.
    if (!SetVoltage(unicable ? SEC_VOLTAGE_18 : request.lnb.voltage)) return false;
    if (sendDiSEqC && tuning.DiseqC != kDiseqcNone) {
      Pause(kSecPause);
      // A failed DiSEqC command is only logged and the tune goes on.
      if (!SendTuningDiSEqC(tuning)) core::AppLog().LogText(0, Name(), "Tune", "the DiSEqC command was not sent");
      Pause(kSecPause);
    }
    if (unicable && !SetVoltage(request.lnb.voltage)) return false;
    if (!SetTone(request.lnb.tone)) return false;
  }
  // Each pair becomes a dtv_property with cmd and u.data, in the order MakeTuneRequest built, from
  // DTV_CLEAR to DTV_TUNE.
  std::vector<dtv_property> props(request.properties.size());
  for (size_t i = 0; i < props.size(); ++i) {
    props[i].cmd = request.properties[i].first;
    props[i].u.data = request.properties[i].second;
  }
  dtv_properties list{static_cast<uint32_t>(props.size()), props.data()};
  if (const int r = kernel_.Ioctl(frontend_.fd(), FE_SET_PROPERTY, &list); r < 0) {
    Problem("Tune", Explain(-r, std::string("tuning ") + DeliverySystemName(request.system)));
    return false;
  }
  // From here on the demodulator delivers the new transponder only.
  discard_ = false;
  // WaitForLock reports its own problem when it fails.
  if (!WaitForLock()) return false;
  SetProblem({});
  return true;
}

// Reads FE_READ_STATUS every kLockPoll until FE_HAS_LOCK or until kLockTimeout on the sleeper's
// clock; with 3000 ms and 50 ms that is about 60 reads. A false SleepFor ends the wait with false
// and no problem set.
bool TLinuxDVBDevice::WaitForLock() {
  const auto start = sleeper_.clock().now();
  for (;;) {
    // The status bits as a plain number: a driver may set bits the enum
    // does not name.
    uint32_t status = 0;
    static_assert(sizeof(status) == sizeof(fe_status_t));
    const int r = kernel_.Ioctl(frontend_.fd(), FE_READ_STATUS, &status);
    if (r < 0) {
      Problem("Tune", Explain(-r, "reading the tuner's status"));
      return false;
    }
    if (status & FE_HAS_LOCK) return true;
    const auto waited = sleeper_.clock().now() - start;
    if (waited >= kLockTimeout) {
      // The message says whether FE_HAS_SIGNAL was set, telling a carrier without lock from no
      // carrier at all.
      Problem("Tune", std::string("no signal: the tuner did not lock within ") +
                          std::to_string(kLockTimeout.count()) + " ms" +
                          ((status & FE_HAS_SIGNAL) ? " (it sees a carrier)" : " (no carrier)"));
      return false;
    }
    if (!sleeper_.SleepFor(kLockPoll)) return false;
  }
}

// --- Satellite control ---

bool TLinuxDVBDevice::SendDiSEqC(const TDiSEqCCommand& command) {
  // Accepts 3 to 6 message bytes, the size of dvb_diseqc_master_cmd's msg array; only Length bytes
  // are copied.
  if (!frontend_.valid() || command.Length < 3 || command.Length > 6) return false;
  dvb_diseqc_master_cmd cmd{};
  std::copy_n(command.Message.begin(), command.Length, cmd.msg);
  cmd.msg_len = command.Length;
  if (const int r = kernel_.Ioctl(frontend_.fd(), FE_DISEQC_SEND_MASTER_CMD, &cmd); r < 0) {
    Problem("SendDiSEqC", Explain(-r, "sending DiSEqC"));
    return false;
  }
  // The tone burst follows the command after kSecPause; kDiSEqCBurstB picks burst B, otherwise
  // burst A.
  if (command.Flags & kDiSEqCToneBurst) {
    Pause(kSecPause);
    const fe_sec_mini_cmd burst = (command.Flags & kDiSEqCBurstB) ? SEC_MINI_B : SEC_MINI_A;
    if (const int r = kernel_.Ioctl(frontend_.fd(), FE_DISEQC_SEND_BURST,
                                    reinterpret_cast<void*>(static_cast<uintptr_t>(burst)));
        r < 0) {
      Problem("SendDiSEqC", Explain(-r, "sending the tone burst"));
      return false;
    }
  }
  return true;
}

bool TLinuxDVBDevice::SwitchLNBOff() {
  // Only for an open satellite tuner: tone off, then supply off, stopping at the first failure.
  if (!frontend_.valid() || TunerType() != channels::kSatellite) return false;
  return SetTone(SEC_TONE_OFF) && SetVoltage(SEC_VOLTAGE_OFF);
}

void TLinuxDVBDevice::LNBShutdown() {
  // Runs only with the LNBOff option on an open tuner that is not gone. Results of these calls are
  // not checked; the shutdown goes on regardless.
  if (!HasOption(THardwareOption::LNBOff) || !frontend_.valid() || gone_) return;
  if (UsesUnicable()) {
    // The power-off of the user band needs the high supply like every Unicable command.
    SetTone(SEC_TONE_OFF);
    SetVoltage(SEC_VOLTAGE_18);
    Pause(kSecPause);
    SendODUPowerOff();
  }
  // Tone and supply are switched off here unless AutoLNBOff is set.
  if (!HasOption(THardwareOption::AutoLNBOff)) SwitchLNBOff();
}

// --- PID filters ---

std::vector<uint16_t> TLinuxDVBDevice::DemuxPIDs() const {
  // Returns a copy taken under the lock, since ProgramDemux changes the list from other threads.
  std::lock_guard lock(demuxMutex_);
  return demuxPIDs_;
}

// The PID set is the single kWholeStreamPID when UseHardwareFilter is set, when FilteredPIDs has
// more entries than MaxPIDs, or when it contains kAllPIDs; otherwise the filtered list as it is.
bool TLinuxDVBDevice::UpdatePIDs() {
  std::vector<uint16_t> wanted;
  const std::vector<uint16_t> filtered = FilteredPIDs();
  // The whole stream when asked for, or when the demux cannot hold the set.
  if (HasOption(THardwareOption::UseHardwareFilter) || filtered.size() > static_cast<size_t>(MaxPIDs()) ||
      std::find(filtered.begin(), filtered.end(), kAllPIDs) != filtered.end())
    wanted = {kWholeStreamPID};
  else
    wanted = filtered;
  return ProgramDemux(wanted);
}

// Brings the kernel filter from demuxPIDs_ to wanted: a restart only when either list is empty or
// either is the whole stream, otherwise removing PIDs no longer wanted and adding new ones.
// demuxPIDs_ tracks what the kernel holds, being emptied on every stop and failure.
bool TLinuxDVBDevice::ProgramDemux(const std::vector<uint16_t>& wanted) {
  std::lock_guard lock(demuxMutex_);
  if (!demux_.valid()) return true;  // programmed when the device opens
  // The comparison includes order; the same PIDs in another order pass both loops below without
  // any ioctl.
  if (wanted == demuxPIDs_) return true;
  const int fd = demux_.fd();
  // On a failure the filter is stopped and the list emptied, so the next call begins anew through
  // restart.
  auto fail = [&](int r, const std::string& what) {
    Problem("UpdatePIDs", Explain(-r, what));
    kernel_.Ioctl(fd, DMX_STOP, nullptr);
    demuxPIDs_.clear();
    return false;
  };
  // The filter starts anew with one PID; the others are added to it, and all
  // of them go to the dvr.
  auto restart = [&](uint16_t first) {
    kernel_.Ioctl(fd, DMX_STOP, nullptr);
    demuxPIDs_.clear();
    dmx_pes_filter_params f{};
    f.pid = first;
    f.input = DMX_IN_FRONTEND;
    f.output = DMX_OUT_TS_TAP;
    f.pes_type = DMX_PES_OTHER;
    f.flags = DMX_IMMEDIATE_START;
    const int r = kernel_.Ioctl(fd, DMX_SET_PES_FILTER, &f);
    if (r >= 0) demuxPIDs_.push_back(first);
    return r;
  };
  // Example: from {kWholeStreamPID} to {100, 200}, restart(100) leaves {100}, the remove loop
  // keeps 100, and the add loop adds 200.
  if (demuxPIDs_.empty() || wanted.empty() || demuxPIDs_.front() == kWholeStreamPID ||
      wanted.front() == kWholeStreamPID) {
    if (wanted.empty()) {
      kernel_.Ioctl(fd, DMX_STOP, nullptr);
      demuxPIDs_.clear();
      return true;
    }
    if (const int r = restart(wanted.front()); r < 0) return fail(r, "setting the PID filter");
  }
  // Iterates over a copy because the loop erases from demuxPIDs_.
  for (uint16_t pid : std::vector<uint16_t>(demuxPIDs_)) {
    if (std::find(wanted.begin(), wanted.end(), pid) != wanted.end()) continue;
    uint16_t value = pid;
    if (const int r = kernel_.Ioctl(fd, DMX_REMOVE_PID, &value); r < 0) return fail(r, "removing a PID filter");
    demuxPIDs_.erase(std::find(demuxPIDs_.begin(), demuxPIDs_.end(), pid));
  }
  for (uint16_t pid : wanted) {
    if (std::find(demuxPIDs_.begin(), demuxPIDs_.end(), pid) != demuxPIDs_.end()) continue;
    uint16_t value = pid;
    // When DMX_ADD_PID fails, the filter restarts on the whole stream and the call still returns
    // true with {kWholeStreamPID}; a later call with a PID list restarts from that.
    if (const int r = kernel_.Ioctl(fd, DMX_ADD_PID, &value); r < 0) {
      // Out of hardware filters: the whole stream, and the table picks.
      if (const int r2 = restart(kWholeStreamPID); r2 < 0) return fail(r2, "setting the PID filter");
      core::AppLog().LogText(0, Name(), "UpdatePIDs",
                             "the demux takes no more PIDs (" + ErrorName(-r) + "): receiving the whole stream");
      return true;
    }
    demuxPIDs_.push_back(pid);
  }
  return true;
}

// --- Signal ---

TSignalFigures TLinuxDVBDevice::ReadSignal() {
  // Reads the lock bit, then the v5 statistics in one FE_GET_PROPERTY call; when none of strength,
  // CNR or error counts is available, it falls back to the older per-value ioctls. ConvertSignal
  // turns the reading into figures, also for a closed frontend.
  TSignalReading reading;
  if (!frontend_.valid()) return ConvertSignal(reading);
  uint32_t status = 0;  // bits, as above
  if (kernel_.Ioctl(frontend_.fd(), FE_READ_STATUS, &status) >= 0) reading.locked = (status & FE_HAS_LOCK) != 0;
  std::array<dtv_property, 7> p{};
  // This order fixes the indices used below: 0 strength, 1 CNR, 2 and 3 pre-FEC bits, 4 and 5
  // post-FEC bits, 6 error blocks.
  const uint32_t cmds[] = {DTV_STAT_SIGNAL_STRENGTH,     DTV_STAT_CNR,
                           DTV_STAT_PRE_ERROR_BIT_COUNT, DTV_STAT_PRE_TOTAL_BIT_COUNT,
                           DTV_STAT_POST_ERROR_BIT_COUNT, DTV_STAT_POST_TOTAL_BIT_COUNT,
                           DTV_STAT_ERROR_BLOCK_COUNT};
  for (size_t i = 0; i < p.size(); ++i) p[i].cmd = cmds[i];
  dtv_properties list{static_cast<uint32_t>(p.size()), p.data()};
  // Takes the first statistics layer: decibel values from the signed field, others from the
  // unsigned one, cast to the target's type. Returns false, leaving the target unchanged, when the
  // driver gives no layer or marks it not available.
  auto first = [](const dtv_property& q, uint8_t& scale, auto& value) {
    if (q.u.st.len == 0 || q.u.st.stat[0].scale == FE_SCALE_NOT_AVAILABLE) return false;
    scale = q.u.st.stat[0].scale;
    value = static_cast<std::remove_reference_t<decltype(value)>>(
        scale == FE_SCALE_DECIBEL ? q.u.st.stat[0].svalue : static_cast<int64_t>(q.u.st.stat[0].uvalue));
    return true;
  };
  bool any = false;
  if (kernel_.Ioctl(frontend_.fd(), FE_GET_PROPERTY, &list) >= 0) {
    any |= first(p[0], reading.strengthScale, reading.strength);
    any |= first(p[1], reading.cnrScale, reading.cnr);
    uint8_t scale = 0;
    // A bit-error pair counts only when both error and total are present; both pairs may be
    // filled, and ConvertSignal prefers post-FEC when its total is nonzero.
    if (first(p[4], scale, reading.postErrorBits) && first(p[5], scale, reading.postTotalBits)) reading.hasBitErrors = true;
    if (first(p[2], scale, reading.preErrorBits) && first(p[3], scale, reading.preTotalBits)) reading.hasBitErrors = true;
    if (first(p[6], scale, reading.uncorrectedBlocks)) reading.hasUncorrected = true;
    any |= reading.hasBitErrors || reading.hasUncorrected;
  }
  if (!any) {
    // Drivers without the statistics API still answer the old calls, in
    // their own units; 0..65535 is the common reading.
    uint16_t strength = 0, snr = 0;
    uint32_t blocks = 0;
    if (kernel_.Ioctl(frontend_.fd(), FE_READ_SIGNAL_STRENGTH, &strength) >= 0) {
      reading.strengthScale = FE_SCALE_RELATIVE;
      reading.strength = strength;
    }
    if (kernel_.Ioctl(frontend_.fd(), FE_READ_SNR, &snr) >= 0) {
      reading.cnrScale = FE_SCALE_RELATIVE;
      reading.cnr = snr;
    }
    if (kernel_.Ioctl(frontend_.fd(), FE_READ_UNCORRECTED_BLOCKS, &blocks) >= 0) {
      reading.hasUncorrected = true;
      reading.uncorrectedBlocks = blocks;
    }
  }
  return ConvertSignal(reading);
}

// Each call reads all statistics through ReadSignal.
bool TLinuxDVBDevice::IsSignalLocked() { return ReadSignal().locked; }

int32_t TLinuxDVBDevice::GetSignalLevel() {
  const TSignalFigures f = ReadSignal();
  // A level outside 1..100, 0 included, gives the quality instead.
  return f.level >= 1 && f.level <= 100 ? f.level : f.quality;
}

// --- The class ---

TLinuxDVBDeviceClass::TLinuxDVBDeviceClass(IDVBKernel& kernel) : TDeviceClass(kDeviceTypeBDA), kernel_(kernel) {}

void TLinuxDVBDeviceClass::InitEntry(TDeviceConfig& entry) const {
  // Base defaults first, then MaxCIChannels and DiSEqCCount set to 1.
  TDeviceClass::InitEntry(entry);
  entry.MaxCIChannels = 1;
  entry.DiSEqCCount = 1;
}

std::unique_ptr<TDVBHardware> TLinuxDVBDeviceClass::CreateDevice(const TDeviceConfig& entry,
                                                                 TDVBHardware::TEnvironment environment) const {
  return std::make_unique<TLinuxDVBDevice>(entry, environment, kernel_);
}

// Probes adapters 0..kMaxAdapters-1 and their frontends read-only, gathers info, a key and a
// hardware id for each, then turns every frontend into one entry per tuner type. Other open
// failures and failed info reads are logged and skipped.
void TLinuxDVBDeviceClass::ScanDevices(std::vector<TDeviceConfig>& found) const {
  struct Found {
    TFrontendAddress address;
    TFrontendInfo info;
    std::string key;
    std::string hardwareID;
  };
  std::vector<Found> frontends;
  for (int a = 0; a < kMaxAdapters; ++a) {
    for (int f = 0; f < kMaxFrontends; ++f) {
      const std::string path = FrontendPath(a, f);
      // Read-only: a frontend another program tunes still answers.
      const int fd = kernel_.Open(path, O_RDONLY | O_NONBLOCK);
      // ENOENT or ENODEV ends only this adapter's frontend loop; the next adapter is still probed.
      if (fd == -ENOENT || fd == -ENODEV) break;
      if (fd < 0) {
        core::AppLog().LogText(0, "TLinuxDVBDevice", "ScanDevices",
                               path + ": " + (fd == -EACCES || fd == -EPERM
                                                  ? std::string("no permission (is the user in the \"video\" group?)")
                                                  : std::string(std::strerror(-fd))));
        continue;
      }
      TKernelFile file(kernel_, fd);
      Found fr{{a, f}, {}, {}, {}};
      std::string error;
      if (!ReadFrontendInfo(kernel_, fd, fr.info, error)) {
        core::AppLog().LogText(0, "TLinuxDVBDevice", "ScanDevices", path + ": " + error);
        continue;
      }
      // The key follows the hardware (its place on the bus), so a stick keeps
      // its settings when the adapters are numbered anew.
      const std::string sysfs = "/sys/class/dvb/" + fr.address.InstID() + "/device";
      const std::string physical = kernel_.ResolveSysfs(sysfs);
      // Example: a resolved path P on frontend 1 gives "@P#frontend1"; without one the key is "@"
      // plus the kernel name, such as "@dvb0.frontend1".
      fr.key = "@" + (physical.empty() ? fr.address.InstID() : physical + "#frontend" + std::to_string(f));
      // Looks in the device directory, then its parent, and keeps the first USB (idVendor) or PCI
      // (vendor) id found; with no physical path both entries are empty and skipped.
      for (const std::string& dir : {physical, physical.empty() ? std::string() : physical + "/.."}) {
        if (dir.empty() || !fr.hardwareID.empty()) continue;
        const std::string usbVendor = kernel_.ReadSysfs(dir + "/idVendor");
        const std::string pciVendor = kernel_.ReadSysfs(dir + "/vendor");
        if (!usbVendor.empty())
          fr.hardwareID = "usb:" + usbVendor + ":" + kernel_.ReadSysfs(dir + "/idProduct");
        else if (!pciVendor.empty())
          fr.hardwareID = "pci:" + pciVendor + ":" + kernel_.ReadSysfs(dir + "/device") + ":" +
                          kernel_.ReadSysfs(dir + "/subsystem_device");
      }
      frontends.push_back(std::move(fr));
    }
  }
  // Counted first so names carry a number only when the scan yields more than one entry in all.
  size_t entries = 0;
  for (const Found& fr : frontends) entries += fr.info.TunerTypes().size();
  int n = 0;
  for (const Found& fr : frontends) {
    for (uint8_t type : fr.info.TunerTypes()) {
      ++n;
      TDeviceConfig e;
      InitEntry(e);
      e.TunerType = type;
      // Example: frontend one serving cable and terrestrial, frontend two serving satellite: names
      // end in "(1) Cable", "(2) Terrestrial" and "(3)", and DeviceNr runs 1 to 3 across
      // frontends.
      e.Name = entries > 1 ? fr.info.name + " (" + std::to_string(n) + ")" : fr.info.name;
      if (fr.info.TunerTypes().size() > 1) e.Name += std::string(" ") + TunerTypeWord(type);
      e.InstID = fr.address.InstID();
      e.Key = fr.key;
      e.DeviceNr = n;
      // The whole stream by default: recordings of everything and the guide need it.
      e.SetOption(THardwareOption::UseHardwareFilter, true);
      e.SetOption(THardwareOption::HasDialog, true);
      // The DVBS2 option marks second-generation reception for both satellite (DVB-S2) and
      // terrestrial (DVB-T2).
      if ((type == channels::kSatellite && fr.info.Has(SYS_DVBS2)) ||
          (type == channels::kTerrestrial && fr.info.Has(SYS_DVBT2)))
        e.SetOption(THardwareOption::DVBS2, true);
      // The constructor reads ISDBTuner into the tune options, so MakeTuneRequest sends ISDB-T for
      // these entries.
      if (type == channels::kTerrestrial && fr.info.ISDBOnly()) e.SetOption(THardwareOption::ISDBTuner, true);
      if (!fr.hardwareID.empty()) e.ClassKeys["HardwareID"] = fr.hardwareID;
      std::string systems;
      // The delivery systems joined with commas, for the log line only.
      for (uint8_t s : fr.info.systems) systems += (systems.empty() ? "" : ", ") + std::string(DeliverySystemName(s));
      core::AppLog().LogText(0, "TLinuxDVBDevice", "ScanDevices",
                             e.Name + " on " + FrontendPath(fr.address.adapter, fr.address.frontend) + ": " + systems +
                                 (fr.hardwareID.empty() ? "" : " (" + fr.hardwareID + ")"));
      found.push_back(std::move(e));
    }
  }
}

}  // namespace vantoro::hardware
