/*
 * Simulates the kernel's DVB device nodes for tests. Paths under /dev/dvb/adapterN open to fake
 * descriptors kept in open_, and each descriptor is bound to one Adapter and one node kind:
 * frontend, demux or dvr. Frontend ioctls record tune requests and LNB and DiSEqC events, and they
 * choose a transport stream by frequency. Demux ioctls set the PID filter, and Poll and Read then
 * hand out whole 188-byte packets of that stream as time passes. The query, control and seam calls
 * lock mutex_, and changed_ wakes a waiting Poll after a tune, filter change, unplug or injected
 * error. Lock delay, planned unplug and bitrate pacing run on the injected nowMs_ clock, while
 * Poll's timeout uses the steady clock.
 */
#include "dvbsim/FakeDVBKernel.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <linux/dvb/dmx.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vantoro::test {

namespace {

// Size of one transport stream packet; readiness and reads work in whole packets only.
constexpr size_t kPacket = 188;
// PID that, once in the filter, makes Read pass every packet; DMX_SET_PES_FILTER accepts it, while
// DMX_ADD_PID rejects it.
constexpr uint16_t kWholeStream = 0x2000;

// Writes lowercase two-digit hex separated by single spaces, e.g. {0xe0, 0x10} gives "e0 10"; b
// holds a space, two digits and the terminator.
std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
    out += b;
  }
  return out;
}

// Only the first delivery system decides the legacy type, e.g. {SYS_DVBS2, SYS_DVBT} gives
// FE_QPSK; an empty list or an unmatched system falls back to FE_OFDM.
fe_type TypeOf(const std::vector<uint8_t>& systems) {
  if (systems.empty()) return FE_OFDM;
  switch (systems.front()) {
    case SYS_DVBS: case SYS_DVBS2: return FE_QPSK;
    case SYS_DVBC_ANNEX_A: case SYS_DVBC_ANNEX_C: return FE_QAM;
    case SYS_ATSC: case SYS_DVBC_ANNEX_B: return FE_ATSC;
    default: return FE_OFDM;
  }
}

// Fills exactly one statistics entry; the decibel scale writes the signed field (e.g. -45000, in
// thousandths of a dB), and any other scale writes the unsigned field.
void SetStat(dtv_property& p, uint8_t scale, int64_t value) {
  p.u.st.len = 1;
  p.u.st.stat[0].scale = scale;
  if (scale == FE_SCALE_DECIBEL)
    p.u.st.stat[0].svalue = value;
  else
    p.u.st.stat[0].uvalue = static_cast<uint64_t>(value);
}

}  // namespace

FakeDVBKernel::FakeDVBKernel(std::function<int64_t()> nowMs) : nowMs_(std::move(nowMs)) {}
FakeDVBKernel::~FakeDVBKernel() = default;

// Appends a new adapter without checking for an existing number; Open keeps the last present
// match, the query calls return the first match and the setters update every match.
void FakeDVBKernel::AddFrontend(int adapter, int frontend, FakeFrontend description) {
  std::lock_guard lock(mutex_);
  auto a = std::make_unique<Adapter>();
  a->number = adapter;
  a->frontendNumber = frontend;
  a->description = std::move(description);
  adapters_.push_back(std::move(a));
}

// Takes effect at once; open descriptors stay in open_, so later calls on them answer ENODEV and
// Poll reports POLLERR|POLLHUP, and the notify lets a waiting Poll see it.
void FakeDVBKernel::Unplug(int adapter) {
  std::lock_guard lock(mutex_);
  for (auto& a : adapters_)
    if (a->number == adapter) a->present = false;
  changed_.notify_all();
}

// The next dvr Read returns this error and clears it; until then Poll reports the dvr as
// POLLIN|POLLERR, and a second call overwrites an unread error.
void FakeDVBKernel::InjectDvrError(int adapter, int error) {
  std::lock_guard lock(mutex_);
  for (auto& a : adapters_)
    if (a->number == adapter) a->dvrError = error;
  changed_.notify_all();
}

// No notify here: busy affects only later opens, never readiness.
void FakeDVBKernel::SetBusy(int adapter, bool busy) {
  std::lock_guard lock(mutex_);
  for (auto& a : adapters_)
    if (a->number == adapter) a->busy = busy;
}

// Each entry holds the (cmd, value) properties of one DTV_TUNE in arrival order, ending with
// (DTV_TUNE, 0); an unknown adapter gives an empty list.
std::vector<std::vector<std::pair<uint32_t, uint32_t>>> FakeDVBKernel::Tunes(int adapter) const {
  std::lock_guard lock(mutex_);
  for (auto& a : adapters_)
    if (a->number == adapter) return a->tunes;
  return {};
}

std::vector<std::string> FakeDVBKernel::Events(int adapter) const {
  std::lock_guard lock(mutex_);
  for (auto& a : adapters_)
    if (a->number == adapter) return a->events;
  return {};
}

void FakeDVBKernel::ClearEvents(int adapter) {
  std::lock_guard lock(mutex_);
  for (auto& a : adapters_)
    if (a->number == adapter) a->events.clear();
}

std::set<uint16_t> FakeDVBKernel::DemuxPIDs(int adapter) const {
  std::lock_guard lock(mutex_);
  for (auto& a : adapters_)
    if (a->number == adapter) return a->pids;
  return {};
}

bool FakeDVBKernel::DemuxStarted(int adapter) const {
  std::lock_guard lock(mutex_);
  for (auto& a : adapters_)
    if (a->number == adapter) return a->demuxStarted;
  return false;
}

int FakeDVBKernel::OpenCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

bool FakeDVBKernel::IsFake(int fd) const {
  std::lock_guard lock(mutex_);
  return open_.count(fd) != 0;
}

// Returns a descriptor or a negative errno, e.g. "/dev/dvb/adapter0/dvr0" parses to adapter 0,
// node "dvr", number 0.
int FakeDVBKernel::Open(const std::string& path, int flags) {
  int adapter = -1, number = -1;
  char node[16] = {};
  // %15[a-z] stops at the first digit, so the number must follow the letters directly; a path that
  // doesn't yield all three fields answers ENOENT, like a missing node.
  if (std::sscanf(path.c_str(), "/dev/dvb/adapter%d/%15[a-z]%d", &adapter, node, &number) != 3) return -ENOENT;
  std::lock_guard lock(mutex_);
  Adapter* a = nullptr;
  for (auto& candidate : adapters_)
    if (candidate->number == adapter && candidate->frontendNumber == number && candidate->present) a = candidate.get();
  if (!a) return -ENOENT;
  // Only O_WRONLY or O_RDWR count as writable; read-only frontend opens are always admitted and
  // never take the writer slot.
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  Node kind;
  if (std::strcmp(node, "frontend") == 0) {
    kind = Node::Frontend;
    // A second writer, or any writer while SetBusy holds the adapter, gets EBUSY.
    if (writable && (a->frontendWriter || a->busy)) return -EBUSY;
    if (writable) a->frontendWriter = true;
  } else if (std::strcmp(node, "demux") == 0) {
    // Demux opens are not exclusive, and all of them share the adapter's single pids set.
    kind = Node::Demux;
  } else if (std::strcmp(node, "dvr") == 0) {
    kind = Node::Dvr;
    // The dvr admits one reader whatever the access mode, and busy blocks it as well.
    if (a->dvrReader || a->busy) return -EBUSY;
    a->dvrReader = true;
  } else {
    return -ENOENT;
  }
  // When allocateFd is set it supplies the number and a negative result is returned as the error;
  // otherwise numbers count up from nextFd_.
  const int fd = allocateFd ? allocateFd() : nextFd_++;
  if (fd < 0) return fd;
  open_[fd] = {a, kind, writable};
  return fd;
}

// Unknown descriptors are ignored; the flags are reset under the lock, and releaseFd runs after
// the lock is released.
void FakeDVBKernel::Close(int fd) {
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) return;
    Adapter& a = *it->second.adapter;
    switch (it->second.node) {
      case Node::Frontend:
        if (it->second.writable) a.frontendWriter = false;
        break;
      case Node::Demux:
        // Closing the demux ends its filter.
        a.pids.clear();
        // Closing any demux descriptor clears the filter for the other demux descriptors of the
        // adapter too.
        a.demuxStarted = false;
        break;
      case Node::Dvr:
        a.dvrReader = false;
        break;
    }
    open_.erase(it);
  }
  if (releaseFd) releaseFd(fd);
}

// An unplugAt of 0 means no unplug is planned; once nowMs_ reaches it the adapter stays absent,
// because no code here sets present back to true.
void FakeDVBKernel::Age(Adapter& a) const {
  if (a.unplugAt && nowMs_() >= a.unplugAt) a.present = false;
}

// Needs a transmitter from the last tune and the passed lock delay, e.g. a tune at 1000 with
// lockDelayMs 200 locks from 1200 on.
bool FakeDVBKernel::Locked(const Adapter& a) const { return a.signal && nowMs_() >= a.lockAt; }

// A due unplug is applied before dispatch, so it shows as ENODEV on the first call after its time;
// the dvr node accepts only DMX_SET_BUFFER_SIZE.
int FakeDVBKernel::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(fd);
  if (it == open_.end()) return -EBADF;
  Adapter& a = *it->second.adapter;
  Age(a);
  if (!a.present) return -ENODEV;
  switch (it->second.node) {
    case Node::Frontend: return FrontendIoctl(a, it->second, request, arg);
    case Node::Demux: return DemuxIoctl(a, request, arg);
    case Node::Dvr:
      if (request == DMX_SET_BUFFER_SIZE) return 0;
      return -ENOTTY;
  }
  return -ENOTTY;
}

// value reads arg as a plain integer for ioctls that pass their argument by value (voltage, tone,
// burst); calls that change the frontend need a writable descriptor, reads do not.
int FakeDVBKernel::FrontendIoctl(Adapter& a, const Open_& o, unsigned long request, void* arg) {
  const FakeFrontend& s = a.description;
  const auto value = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
  auto needWrite = [&] { return o.writable ? 0 : -EPERM; };
  switch (request) {
    case FE_GET_INFO: {
      auto* info = static_cast<dvb_frontend_info*>(arg);
      *info = {};
      std::snprintf(info->name, sizeof info->name, "%s", s.name.c_str());
      info->type = TypeOf(s.systems);
      info->caps = static_cast<fe_caps>(s.caps);
      return 0;
    }
    case FE_GET_PROPERTY: {
      auto* list = static_cast<dtv_properties*>(arg);
      for (uint32_t i = 0; i < list->num; ++i) {
        dtv_property& p = list->props[i];
        const bool locked = Locked(a);
        switch (p.cmd) {
          case DTV_ENUM_DELSYS:
            // The whole call fails, and properties earlier in the list stay filled.
            if (!s.enumDelsys) return -EINVAL;
            // The count is capped at the size of the buffer.
            p.u.buffer.len = static_cast<uint32_t>(std::min<size_t>(s.systems.size(), sizeof p.u.buffer.data));
            std::copy_n(s.systems.begin(), p.u.buffer.len, p.u.buffer.data);
            break;
          case DTV_STAT_SIGNAL_STRENGTH:
          case DTV_STAT_CNR:
          case DTV_STAT_PRE_ERROR_BIT_COUNT:
          case DTV_STAT_PRE_TOTAL_BIT_COUNT:
          case DTV_STAT_POST_ERROR_BIT_COUNT:
          case DTV_STAT_POST_TOTAL_BIT_COUNT:
          case DTV_STAT_ERROR_BLOCK_COUNT:
            // len 0 means the statistic is unavailable; it stays 0 with statsAPI off, and for
            // everything except strength while unlocked; the pre-error and pre-total counts are
            // never filled.
            p.u.st.len = 0;
            if (!s.statsAPI) break;
            // Strength is reported as soon as a transmitter is tuned, even before lock; without
            // one it is -100000, i.e. -100 dBm.
            if (p.cmd == DTV_STAT_SIGNAL_STRENGTH) SetStat(p, FE_SCALE_DECIBEL, a.signal ? s.strengthMilliDBm : -100000);
            if (!locked) break;  // the rest only counts on a locked signal
            if (p.cmd == DTV_STAT_CNR) SetStat(p, FE_SCALE_DECIBEL, s.cnrMilliDB);
            if (p.cmd == DTV_STAT_POST_ERROR_BIT_COUNT) SetStat(p, FE_SCALE_COUNTER, static_cast<int64_t>(s.postErrorBits));
            if (p.cmd == DTV_STAT_POST_TOTAL_BIT_COUNT) SetStat(p, FE_SCALE_COUNTER, static_cast<int64_t>(s.postTotalBits));
            if (p.cmd == DTV_STAT_ERROR_BLOCK_COUNT) SetStat(p, FE_SCALE_COUNTER, static_cast<int64_t>(s.uncorrected));
            break;
          default:
            return -EINVAL;
        }
      }
      return 0;
    }
    case FE_SET_PROPERTY: {
      if (const int r = needWrite()) return r;
      auto* list = static_cast<dtv_properties*>(arg);
      for (uint32_t i = 0; i < list->num; ++i) {
        const dtv_property& p = list->props[i];
        // DTV_CLEAR drops the collected properties; other properties pile up in order until a
        // DTV_TUNE.
        if (p.cmd == DTV_CLEAR) {
          a.pending.clear();
          continue;
        }
        if (p.cmd != DTV_TUNE) {
          a.pending.emplace_back(p.cmd, p.u.data);
          continue;
        }
        // The failure comes before anything is recorded, so Tunes, Events and pending stay as they
        // were.
        if (s.firmwareMissing) return -EREMOTEIO;
        a.pending.emplace_back(DTV_TUNE, 0);
        a.tunes.push_back(a.pending);
        a.events.push_back("tune");
        uint32_t frequency = 0;
        // The last DTV_FREQUENCY in pending wins; without one the lookup uses 0.
        for (const auto& [cmd, v] : a.pending)
          if (cmd == DTV_FREQUENCY) frequency = v;
        auto t = s.transmitters.find(frequency);
        // An unknown frequency clears signal, so the frontend never locks and the dvr stays empty.
        a.signal = t == s.transmitters.end() ? nullptr : t->second;
        // Every tune restarts the lock delay and rewinds the stream, even a retune to the same
        // frequency.
        a.lockAt = nowMs_() + s.lockDelayMs;
        // Only the first tune sets the deadline, e.g. unplugAfterMs 5000 and a first tune at 1000
        // unplug at 6000 whatever later tunes do.
        if (s.unplugAfterMs && !a.unplugAt) a.unplugAt = nowMs_() + s.unplugAfterMs;
        a.cursor = 0;
        a.pending.clear();
      }
      changed_.notify_all();
      return 0;
    }
    case FE_READ_STATUS: {
      auto* status = static_cast<fe_status_t*>(arg);
      *status = static_cast<fe_status_t>(0);
      // FE_HAS_SIGNAL alone while waiting for lock, the full set once Locked.
      if (a.signal) *status = FE_HAS_SIGNAL;
      if (Locked(a))
        *status = static_cast<fe_status_t>(FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK);
      return 0;
    }
    case FE_SET_VOLTAGE:
      if (const int r = needWrite()) return r;
      a.events.push_back(value == SEC_VOLTAGE_18 ? "voltage 18" : value == SEC_VOLTAGE_13 ? "voltage 13" : "voltage off");
      return 0;
    case FE_SET_TONE:
      if (const int r = needWrite()) return r;
      a.events.push_back(value == SEC_TONE_ON ? "tone on" : "tone off");
      return 0;
    case FE_DISEQC_SEND_MASTER_CMD: {
      if (const int r = needWrite()) return r;
      const auto* cmd = static_cast<const dvb_diseqc_master_cmd*>(arg);
      // Messages of fewer than 3 or more than 6 bytes are rejected without an event.
      if (cmd->msg_len < 3 || cmd->msg_len > 6) return -EINVAL;
      a.events.push_back("diseqc " + Hex(cmd->msg, cmd->msg_len));
      return 0;
    }
    case FE_DISEQC_SEND_BURST:
      if (const int r = needWrite()) return r;
      a.events.push_back(value == SEC_MINI_B ? "burst B" : "burst A");
      return 0;
    // The legacy reads ignore statsAPI: strength needs a signal, SNR needs a lock, uncorrected
    // blocks are reported even untuned, and BER is always 0.
    case FE_READ_SIGNAL_STRENGTH:
      *static_cast<uint16_t*>(arg) = a.signal ? s.legacyStrength : 0;
      return 0;
    case FE_READ_SNR:
      *static_cast<uint16_t*>(arg) = Locked(a) ? s.legacySNR : 0;
      return 0;
    case FE_READ_UNCORRECTED_BLOCKS:
      *static_cast<uint32_t*>(arg) = static_cast<uint32_t>(s.uncorrected);
      return 0;
    case FE_READ_BER:
      *static_cast<uint32_t*>(arg) = 0;
      return 0;
  }
  return -ENOTTY;
}

int FakeDVBKernel::DemuxIoctl(Adapter& a, unsigned long request, void* arg) {
  switch (request) {
    case DMX_SET_PES_FILTER: {
      const auto* f = static_cast<const dmx_pes_filter_params*>(arg);
      // Only TS-tap output from the frontend is supported, and PIDs up to and including
      // kWholeStream are accepted.
      if (f->output != DMX_OUT_TS_TAP || f->input != DMX_IN_FRONTEND || f->pid > kWholeStream) return -EINVAL;
      // Replaces every previous PID with this one; the demux starts only with DMX_IMMEDIATE_START.
      a.pids = {f->pid};
      a.demuxStarted = (f->flags & DMX_IMMEDIATE_START) != 0;
      a.events.push_back("filter " + std::to_string(f->pid));
      changed_.notify_all();
      return 0;
    }
    case DMX_ADD_PID: {
      const uint16_t pid = *static_cast<const uint16_t*>(arg);
      // Adding a PID extends an existing filter only, and the limit is checked before insertion;
      // with maxPIDs 2 and pids {100, 101}, adding 100 again still answers ENOSPC.
      if (pid >= kWholeStream || a.pids.empty()) return -EINVAL;
      if (static_cast<int>(a.pids.size()) >= a.description.maxPIDs) return -ENOSPC;
      a.pids.insert(pid);
      return 0;
    }
    case DMX_REMOVE_PID: {
      const uint16_t pid = *static_cast<const uint16_t*>(arg);
      if (!a.pids.erase(pid)) return -EINVAL;
      return 0;
    }
    case DMX_START:
      // With no PID set, START answers EINVAL and the demux stays stopped.
      a.demuxStarted = !a.pids.empty();
      return a.pids.empty() ? -EINVAL : 0;
    case DMX_STOP:
      a.pids.clear();
      a.demuxStarted = false;
      return 0;
    case DMX_SET_BUFFER_SIZE:
      return 0;
  }
  return -ENOTTY;
}

// Only called once Locked, so signal is non-null; bytes equal bits/s times ms since lockAt divided
// by 8000, e.g. 8,000,000 bit/s 100 ms after lock gives 100,000 bytes, capped at the stream size.
size_t FakeDVBKernel::Sent(const Adapter& a) const {
  if (!a.description.bitrate) return a.signal->size();
  const auto bytes = static_cast<size_t>((nowMs_() - a.lockAt) * a.description.bitrate / 8000);
  return std::min(a.signal->size(), bytes);
}

// Counts from cursor to the sent bytes but reports 0 until one whole packet waits, e.g. sent 400
// and cursor 188 give 212, cursor 300 gives 0; the PID filter is not applied here.
size_t FakeDVBKernel::Available(const Adapter& a) const {
  if (!a.demuxStarted || !Locked(a)) return 0;
  const size_t sent = Sent(a);
  return sent >= a.cursor + kPacket ? sent - a.cursor : 0;
}

// revents are rebuilt on every scan and the requested events are not read: unknown fds get
// POLLNVAL, absent adapters POLLERR|POLLHUP, a dvr POLLIN (plus POLLERR with an injected error),
// and frontend and demux fds are never ready.
int FakeDVBKernel::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  // A negative timeout gives a deadline that has already passed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      auto it = open_.find(fds[i].fd);
      if (it != open_.end()) Age(*it->second.adapter);
      if (it == open_.end()) {
        fds[i].revents = POLLNVAL;
      } else if (!it->second.adapter->present) {
        fds[i].revents = POLLERR | POLLHUP;
      } else if (it->second.node == Node::Dvr) {
        const Adapter& a = *it->second.adapter;
        if (a.dvrError) fds[i].revents = POLLIN | POLLERR;
        else if (Available(a)) fds[i].revents = POLLIN;
      }
      if (fds[i].revents) ++ready;
    }
    // A zero timeout returns after one scan; once the deadline passes, timeoutMs is set to 0, so
    // the next scan is the last.
    if (ready || timeoutMs == 0) return ready;
    // In slices: a planned unplug comes with the time, not with a call.
    const auto slice = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    // Lock delay and bitrate pacing also advance only with time, so the bounded wait lets them
    // make a dvr ready without a notify.
    changed_.wait_until(lock, slice);
    if (std::chrono::steady_clock::now() >= until) timeoutMs = 0;
  }
}

// Checks run in a fixed order: unknown fd, unplug, node kind, injected error, then data; an
// injected error is returned once, before any data.
ssize_t FakeDVBKernel::Read(int fd, void* buffer, size_t size) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(fd);
  if (it == open_.end()) return -EBADF;
  Adapter& a = *it->second.adapter;
  Age(a);
  if (!a.present) return -ENODEV;
  if (it->second.node != Node::Dvr) return -EINVAL;
  if (a.dvrError) {
    const int e = a.dvrError;
    a.dvrError = 0;
    return -e;
  }
  if (!Available(a)) return -EAGAIN;
  const bool all = a.pids.count(kWholeStream) != 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t written = 0;
  const std::vector<uint8_t>& ts = *a.signal;
  const size_t sent = Sent(a);
  // Only whole packets are copied, e.g. a 1000-byte buffer takes at most 5 (940 bytes); packets
  // outside the filter are skipped but still consumed.
  while (a.cursor + kPacket <= sent && written + kPacket <= size) {
    const uint8_t* p = ts.data() + a.cursor;
    a.cursor += kPacket;
    // The PID is 13 bits: the low five bits of header byte 1, followed by all of byte 2.
    const uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
    if (!all && !a.pids.count(pid)) continue;
    std::memcpy(out + written, p, kPacket);
    written += kPacket;
  }
  // A trailing fragment shorter than a packet can never be read, so the cursor jumps to the end.
  if (a.cursor + kPacket > ts.size()) a.cursor = ts.size();
  // When every packet was filtered out, the call answers EAGAIN even though the cursor moved.
  return written ? static_cast<ssize_t>(written) : -EAGAIN;
}

// Paths the test did not put in the map answer an empty string.
std::string FakeDVBKernel::ReadSysfs(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = sysfs.find(path);
  return it == sysfs.end() ? std::string() : it->second;
}

std::string FakeDVBKernel::ResolveSysfs(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = sysfsLinks.find(path);
  return it == sysfsLinks.end() ? std::string() : it->second;
}

}  // namespace vantoro::test
