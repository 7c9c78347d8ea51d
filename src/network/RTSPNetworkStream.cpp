/*
 * Drives a network tuner over RTSP. OpenDevice checks the server with OPTIONS, looking it up by
 * UUID if it does not answer, then binds an even/odd client port pair. It then starts the
 * inherited stream receiver, an RTCP reader that keeps level, lock and CI state, and a session
 * thread. Tune talks to the server itself under controlMutex_. PID and service changes are only
 * flagged under stateMutex_; the session thread sends them as PLAY, keeps the session alive and
 * sets it up again when it is lost. CloseDevice joins the threads before TEARDOWN.
 */
#include "network/RTSPNetworkStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "core/Log.h"
#include "core/Thread.h"
#include "network/RTCPReport.h"

namespace vantoro::network {

namespace {

using namespace std::chrono_literals;

constexpr auto kOpenTimeout = 5000ms;
constexpr auto kTuneTimeout = 15000ms;
constexpr auto kKeepAliveTimeout = 500ms;
constexpr auto kSessionRequestTimeout = 5000ms;
// A session time-out below this is taken as this (a server's 0 would mean
// keep-alives without pause).
constexpr int kMinSessionTimeoutS = 5;
// Silence on the RTP port for this long makes the session thread ask the
// server whether it still knows the session.
constexpr auto kStallProbe = 2000ms;
// The session thread waits at most this long per pass, so a broken session is retried about once a
// second.
constexpr auto kRetryPause = 1000ms;
constexpr size_t kFirstDatagramSize = 1356;
constexpr uint16_t kRTSPSessionNotFound = 454;
constexpr size_t kMaxRTCPRead = 4095;

const char* const kOrigin = "TRTSPNetworkStream";

// Applied before the base constructor sees the entry, so a MaxPIDs of 0 becomes the RTSP default.
hardware::TDeviceConfig WithMaxPIDs(hardware::TDeviceConfig entry) {
  if (entry.MaxPIDs == 0) entry.MaxPIDs = kDefaultMaxPIDsRTSP;
  return entry;
}

}  // namespace

// Each class key is clamped into range: the server port to 1..65535, the base port to 1024..65000,
// the port range to at least 2 and to what fits above the base port, the wait to 0..10000 ms and
// the frontend to 0 or more.
TRTSPNetworkStream::TRTSPNetworkStream(const hardware::TDeviceConfig& entry, TEnvironment environment,
                                       TServerFinder finder, TServerMoved moved)
    : TNetworkStream(WithMaxPIDs(entry), environment),
      serverIP_(ClassKeyText(entry, "DVBServerIP", "")),
      serverPort_(static_cast<uint16_t>(std::clamp(ClassKeyInt(entry, "ServerPort", 554), 1, 65535))),
      basePort_(static_cast<uint16_t>(std::clamp(ClassKeyInt(entry, "RTSPBasePort", kDefaultRTSPBasePort), 1024, 65000))),
      portRange_(std::clamp(ClassKeyInt(entry, "RTSPPortRange", kDefaultRTSPPortRange), 2, 65534 - basePort_)),
      rtpUseTCP_(std::clamp(ClassKeyInt(entry, "RTPUseTCP", 0), 0, 5)),
      serverKind_(std::clamp(ClassKeyInt(entry, "isRS", kServerSatIP), 0, 2)),
      serverUUID_(ClassKeyText(entry, "ServerUUID", "")),
      waitMs_(std::clamp(ClassKeyInt(entry, "Wait", 0), 0, 10000)),
      frontEnd_(std::max(0, ClassKeyInt(entry, "FrontEnd", 0))),
      finder_(std::move(finder)),
      moved_(std::move(moved)) {}

TRTSPNetworkStream::~TRTSPNetworkStream() {
  Close();
  StopThreads();
}

// Read under stateMutex_ because OpenDevice may replace the address and port while other threads
// build URLs.
std::string TRTSPNetworkStream::BaseURL() const {
  std::lock_guard lock(stateMutex_);
  return "rtsp://" + serverIP_ + ":" + std::to_string(serverPort_) + "/";
}
std::string TRTSPNetworkStream::ServerAddress() const {
  std::lock_guard lock(stateMutex_);
  return serverIP_;
}
uint16_t TRTSPNetworkStream::ServerPort() const {
  std::lock_guard lock(stateMutex_);
  return serverPort_;
}

int TRTSPNetworkStream::KeepAliveIntervalMs() const {
  // This is 90% of the session time-out in seconds, with 5 s as the floor: a 60 s time-out gives a
  // keep-alive every 54000 ms, and a server's 0 gives 4500 ms.
  const int timeout = rtsp_ ? rtsp_->SessionTimeout() : TRTSPSend::kDefaultSessionTimeout;
  return std::max(timeout, kMinSessionTimeoutS) * 900;
}

int32_t TRTSPNetworkStream::GetSignalLevel() {
  const int level = level_.load();
  // The recording service reports percent; SAT>IP servers 0..255.
  if (serverKind_ == kServerRecordingService && level <= 100) return level;
  // Scales 0..255 to a rounded percent: 240 gives 94 and 255 gives 100; a recording-service level
  // above 100 is scaled the same way.
  return (level * 100 + 127) / 255;
}

void TRTSPNetworkStream::LogFailure(const std::string& method, const TRTSPResult& r) {
  auto& log = core::AppLog();
  // Code 0 means no response came, so only the transport error is logged; otherwise the headers,
  // the status and the body are logged.
  if (r.response.code == 0) {
    log.LogText(0, kOrigin, "RTSP: " + method, r.error);
    return;
  }
  log.LogText(0, kOrigin, "RTSP: " + method, r.response.headerText);
  log.LogText(0, kOrigin, "RTSP: " + std::to_string(r.response.code) + " " + r.response.reason, r.response.body);
}

bool TRTSPNetworkStream::OpenDevice() {
  if (serverIP_.empty() || !ResolveIPv4(serverIP_)) {
    core::AppLog().LogText(0, kOrigin, "OpenDevice", "no server address");
    SetProblem("no server address (DVBServerIP) is set");
    return false;
  }
  // Each TRTSPSend targets one address and port, so a new one is made whenever they change.
  rtsp_ = std::make_unique<TRTSPSend>(serverIP_, serverPort_);
  rtsp_->SetReceiveTimeout(kOpenTimeout);
  rtsp_->SetWait(std::chrono::milliseconds(waitMs_));
  TRTSPResult options = rtsp_->Execute("OPTIONS", BaseURL());
  if (!options.ok) {
    core::AppLog().LogText(0, kOrigin, "OpenDevice", "Server not found: " + BaseURL() + " (" + options.error + ")");
    std::string address;
    uint16_t port = 0;
    if (!serverUUID_.empty() && finder_) {
      core::AppLog().LogText(0, kOrigin, "OpenDevice", "Server auto-detection...");
      // The found server is used only when it differs from the configured one. Its address stays
      // in place even if its OPTIONS fails too; moved_ is told, with the device key, only when it
      // answers.
      if (finder_(serverUUID_, address, port) && !address.empty() && (address != serverIP_ || port != serverPort_)) {
        {
          std::lock_guard lock(stateMutex_);
          serverIP_ = address;
          serverPort_ = port;
        }
        rtsp_ = std::make_unique<TRTSPSend>(serverIP_, serverPort_);
        rtsp_->SetReceiveTimeout(kOpenTimeout);
        rtsp_->SetWait(std::chrono::milliseconds(waitMs_));
        options = rtsp_->Execute("OPTIONS", BaseURL());
        if (options.ok) {
          if (moved_) moved_(Key(), address, port);
          core::AppLog().LogText(0, kOrigin, "OpenDevice", "Server URL changed: " + BaseURL());
        }
      }
    }
    if (!options.ok) {
      SetProblem("the server " + BaseURL() + " does not answer: " + options.error);
      rtsp_.reset();
      return false;
    }
  }
  // Must be known before BindPorts, because ReceivesOverTCP chooses between a TCP listener and a
  // UDP socket for the stream port.
  if (options.response.server == kRecordingServiceServer) serverKind_ = kServerRecordingService;
  if (!BindPorts()) {
    core::AppLog().LogText(0, kOrigin, "OpenDevice",
                           "no free client port pair from " + std::to_string(basePort_) + " in a range of " +
                               std::to_string(portRange_));
    SetProblem("no free client port pair from " + std::to_string(basePort_));
    rtsp_.reset();
    return false;
  }
  const in_addr server = rtsp_->PeerAddress();
  // Cleared before the threads start, so a flag left by an earlier close does not end them at
  // once.
  stopThreads_ = false;
  // Only traffic from the server's peer address counts; the sockets move into the receiver and the
  // RTCP thread, which own them from here on.
  if (ReceivesOverTCP()) StartTCPReceiver(std::move(rtpSocket_), server, "tcp receive");
  else StartReceiver(std::move(rtpSocket_), server, kFirstDatagramSize, "rtp receive");
  rtcpThread_ = std::thread([this, s = std::move(rtcpSocket_), server]() mutable {
    core::NameThisThread("rtcp receive");
    RunRTCP(std::move(s), server);
  });
  sessionThread_ = std::thread([this] {
    core::NameThisThread("rtsp session");
    RunSession();
  });
  return true;
}

bool TRTSPNetworkStream::ReceivesOverTCP() const {
  return serverKind_ == kServerRecordingService && rtpUseTCP_ != 0;
}

bool TRTSPNetworkStream::BindPorts() {
  static thread_local std::mt19937 random{std::random_device{}()};
  const int span = std::max(1, portRange_ / 2);
  // The start is random within the first half of the range and made even: base 20000 with range
  // 100 starts between 20000 and 20048. An odd base 1025 rounds down to 1024 and is moved up to
  // 1026.
  int port = (basePort_ + static_cast<int>(random() % static_cast<unsigned>(span))) & ~1;
  if (port < basePort_) port += 2;
  const in_addr any{htonl(INADDR_ANY)};
  // From the random start to the end of the range, then from its start.
  for (int tries = 0; tries <= portRange_ / 2 + 1; ++tries) {
    // Past the end of the range, the search wraps to the first even port at or above the base.
    if (port + 1 > basePort_ + portRange_) port = (basePort_ + 1) & ~1;
    TSocket rtcp = BindUDP(any, static_cast<uint16_t>(port + 1), false);
    TSocket rtp;
    if (rtcp.valid())
      rtp = ReceivesOverTCP() ? ListenTCP(any, static_cast<uint16_t>(port)) : BindUDP(any, static_cast<uint16_t>(port), false);
    if (rtcp.valid() && rtp.valid()) {
      clientPort_ = static_cast<uint16_t>(port);
      rtpSocket_ = std::move(rtp);
      rtcpSocket_ = std::move(rtcp);
      return true;
    }
    port += 2;
  }
  return false;
}

void TRTSPNetworkStream::StopThreads() {
  stopThreads_ = true;
  // The notify wakes the session thread from its wait; the RTCP thread sees the flag within its
  // 100 ms poll.
  wake_.notify_all();
  if (sessionThread_.joinable()) sessionThread_.join();
  if (rtcpThread_.joinable()) rtcpThread_.join();
  StopReceiver();
}

void TRTSPNetworkStream::CloseDevice() {
  // Delivery stops and the threads are joined first, so no session request overlaps the closing
  // requests.
  SetDelivering(false);
  StopThreads();
  if (rtsp_) {
    std::lock_guard control(controlMutex_);
    std::string stream;
    bool playing = false;
    {
      std::lock_guard lock(stateMutex_);
      stream = streamID_;
      playing = playing_;
    }
    // TEARDOWN goes only to a playing session, with a 2000 ms reply wait; a failure is logged and
    // the close goes on.
    if (!rtsp_->Session().empty() && playing) {
      rtsp_->SetReceiveTimeout(kKeepAliveTimeout * 4);
      const TRTSPResult r = rtsp_->Execute("TEARDOWN", BaseURL() + "stream=" + stream);
      if (!r.ok) LogFailure("TEARDOWN", r);
    }
    rtsp_->ForgetSession();
  }
  rtsp_.reset();
  std::lock_guard lock(stateMutex_);
  playing_ = false;
  pidsDirty_ = false;
  streamID_.clear();
  sent_ = {};
  pendingExtra_.clear();
  level_ = 0;
  locked_ = false;
}

bool TRTSPNetworkStream::StartStreaming() {
  SetDelivering(true);
  return true;
}

void TRTSPNetworkStream::StopStreaming() { SetDelivering(false); }

TRTSPNetworkStream::TSentPIDs TRTSPNetworkStream::WantedPIDs() const {
  TSentPIDs wanted;
  // The hardware filter option or any stream receiver asks for the full stream with pids=all.
  if (HasOption(hardware::THardwareOption::UseHardwareFilter) || HasStreamReceivers()) {
    wanted.all = true;
    return wanted;
  }
  wanted.pids = FilteredPIDs();
  // Some servers send nothing at all for an empty list; the PAT is always wanted.
  if (wanted.pids.empty()) wanted.pids.push_back(0);
  return wanted;
}

std::string TRTSPNetworkStream::PIDsQuery(const TSentPIDs& p) {
  return p.all ? "pids=all" : "pids=" + PIDListText(p.pids);
}

TQueryContext TRTSPNetworkStream::Context(bool hasSession) const {
  TQueryContext c;
  c.serverKind = serverKind_;
  // RTPUseTCP doubles as the CAM assignment for a server with CAM; other kinds get 0.
  c.camAssignment = serverKind_ == kServerWithCAM ? rtpUseTCP_ : 0;
  c.isdbTuner = HasOption(hardware::THardwareOption::ISDBTuner);
  c.hasSession = hasSession;
  c.scannerOwner = HasOwnerKind(hardware::kOwnerScanner);
  c.unspecifiedOwner = HasOwnerKind(hardware::kOwnerUnspecified);
  return c;
}

bool TRTSPNetworkStream::Setup(const std::string& query) {
  // The recording service pushes the stream over TCP to the client port.
  const std::string transport = std::string("Transport: ") + (ReceivesOverTCP() ? "TCPTS/" : "") +
                                "RTP/AVP;unicast;client_port=" + std::to_string(clientPort_) + "-" +
                                std::to_string(clientPort_ + 1);
  // The reply must carry a session, and it gives the stream ID that later PLAY URLs name; with
  // client port 20000 the transport asks for 20000-20001, with "TCPTS/" in front for the TCP push.
  TRTSPResult r = rtsp_->Execute("SETUP", BaseURL() + "?" + query, {transport});
  if (!r.ok) {
    LogFailure("SETUP", r);
    return false;
  }
  if (rtsp_->Session().empty()) {
    core::AppLog().LogText(0, kOrigin, "RTSP: SETUP", "the server gave no session");
    return false;
  }
  std::lock_guard lock(stateMutex_);
  streamID_ = r.response.streamID;
  return true;
}

bool TRTSPNetworkStream::Play(const std::string& query) {
  std::string stream;
  {
    std::lock_guard lock(stateMutex_);
    stream = streamID_;
  }
  // PLAY names the stream from SETUP; an empty query sends just the stream URL.
  const std::string url = BaseURL() + "stream=" + stream + (query.empty() ? "" : "?" + query);
  const TRTSPResult r = rtsp_->Execute("PLAY", url);
  if (!r.ok) LogFailure("PLAY", r);
  return r.ok;
}

bool TRTSPNetworkStream::Tune(const channels::TTuningRecord& tuning, bool) {
  if (!rtsp_) return false;
  // Delivery stops so old-tuning packets are not handed on during the change, and the level reads
  // 0 until an RTCP report comes.
  SetDelivering(false);
  level_ = 0;
  // Keeps the session thread and CloseDevice from sending requests while these are under way.
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(stateMutex_);
    playing_ = false;
  }
  rtsp_->SetReceiveTimeout(kTuneTimeout);
  std::string query = TuningQuery(tuning);
  // A frontend of 2 puts "fe=2&" before the tuning query.
  if (frontEnd_ != 0) query = "fe=" + std::to_string(frontEnd_) + "&" + query;
  const bool hasSession = !rtsp_->Session().empty();
  query = WithServerExtensions(query, tuning, Context(hasSession));
  const TSentPIDs wanted = WantedPIDs();
  const std::string full = query + "&" + PIDsQuery(wanted);
  // Keeps the new stream's numbers from being judged against the old sequence.
  ResetSequence();
  bool ok = false;
  if (hasSession) {
    ok = Play(full);
    if (!ok) {
      // The server may have forgotten the session: one fresh start.
      rtsp_->ForgetSession();
      ok = Setup(full) && Play("");
    }
  } else {
    // The server starts streaming with PLAY, not with SETUP.
    ok = Setup(full) && Play("");
  }
  {
    std::lock_guard lock(stateMutex_);
    // The query without PIDs is kept for Reestablish, and locked_ stays set until an RTCP report
    // says otherwise.
    if (ok) {
      tuningQuery_ = query;
      tuning_ = tuning;
      sent_ = wanted;
      playing_ = true;
      pidsDirty_ = false;
      locked_ = true;
    } else {
      locked_ = false;
    }
    // Wakes the session thread so it sees the new playing state.
    wake_.notify_all();
  }
  // Outside the state lock: the receiver delivers under the delivery lock
  // into the device, whose lock is held when the PIDs change (which takes
  // the state lock).
  if (ok) SetDelivering(true);
  return ok;
}

bool TRTSPNetworkStream::UpdatePIDs() {
  // Called under the device lock, perhaps on the data thread: the session
  // thread does the talking.
  std::lock_guard lock(stateMutex_);
  // Nothing is flagged while not playing, since the next Tune reads the wanted PIDs itself.
  if (!playing_) return true;
  pidsDirty_ = true;
  wake_.notify_all();
  return true;
}

bool TRTSPNetworkStream::ChangeService(const channels::TTuningRecord& tuning) {
  std::string extra;
  // The recording service gets the tuner text. A server with CAM gets x_pmt for an encrypted
  // service with a valid PMT PID, unless a scanner or unspecified owner is present. Other cases
  // send nothing.
  if (serverKind_ == kServerRecordingService) {
    extra = TunerText(tuning);
  } else if (serverKind_ == kServerWithCAM && (tuning.Flags & channels::kFlagEncrypted) &&
             channels::IsValidPID(tuning.PMTPID) && !HasOwnerKind(hardware::kOwnerUnspecified) &&
             !HasOwnerKind(hardware::kOwnerScanner)) {
    extra = "x_pmt=" + std::to_string(tuning.PMTPID);
  } else {
    return true;
  }
  std::lock_guard lock(stateMutex_);
  // The text waits for the session thread's next update; a second call before it is sent replaces
  // the first.
  pendingExtra_ = extra;
  pidsDirty_ = true;
  wake_.notify_all();
  return true;
}

void TRTSPNetworkStream::SendPIDUpdate() {
  const TSentPIDs wanted = WantedPIDs();
  std::string query;
  {
    std::lock_guard lock(stateMutex_);
    // Cleared first, under the lock, so a change flagged while this request is under way raises
    // the flag again for the next pass.
    pidsDirty_ = false;
    if (!playing_) return;
    // A switch between all PIDs and a list sends the whole pids= part; between two lists, a query
    // built from the sent and wanted lists is sent instead.
    if (wanted.all != sent_.all) {
      query = PIDsQuery(wanted);
      sent_ = wanted;
    } else if (!wanted.all) {
      query = PIDUpdateQuery(sent_.pids, wanted.pids);
    }
    if (!pendingExtra_.empty()) query += (query.empty() ? "" : "&") + pendingExtra_;
    pendingExtra_.clear();
  }
  if (query.empty()) return;
  rtsp_->SetReceiveTimeout(kSessionRequestTimeout);
  Play(query);
}

bool TRTSPNetworkStream::KeepAlive() {
  // The short time-out applies to this request only; the previous one is restored afterwards.
  const auto before = rtsp_->ReceiveTimeout();
  rtsp_->SetReceiveTimeout(kKeepAliveTimeout);
  const TRTSPResult r = rtsp_->Execute("OPTIONS", BaseURL());
  rtsp_->SetReceiveTimeout(before);
  if (!r.ok) LogFailure("OPTIONS", r);
  return r.ok;
}

bool TRTSPNetworkStream::Reestablish() {
  std::string query;
  {
    std::lock_guard lock(stateMutex_);
    // Nothing plays, so there is no session to restore.
    if (!playing_) return true;
    query = tuningQuery_;
  }
  rtsp_->ForgetSession();
  rtsp_->SetReceiveTimeout(kSessionRequestTimeout);
  const TSentPIDs wanted = WantedPIDs();
  ResetSequence();
  // SETUP repeats the kept tuning query, frontend and server extensions included, with the PIDs
  // wanted now.
  const bool ok = Setup(query + "&" + PIDsQuery(wanted)) && Play("");
  if (ok) {
    std::lock_guard lock(stateMutex_);
    sent_ = wanted;
    core::AppLog().LogText(0, kOrigin, "Session", "the server lost the session; it is set up again");
  }
  return ok;
}

void TRTSPNetworkStream::RunSession() {
  // The interval follows the session time-out the server last gave.
  auto lastKeepAlive = std::chrono::steady_clock::now();
  // Recomputed at each use, so a new session time-out from the server takes effect at once.
  auto keepAliveDue = [&] { return lastKeepAlive + std::chrono::milliseconds(KeepAliveIntervalMs()); };
  auto lastProbe = lastKeepAlive;
  bool broken = false;
  while (!stopThreads_) {
    {
      std::unique_lock lock(stateMutex_);
      // Waits until the keep-alive is due but at most one retry pause, unless a stop or a PID
      // change wakes it sooner.
      const auto until = std::min(keepAliveDue(), std::chrono::steady_clock::now() + kRetryPause);
      wake_.wait_until(lock, until, [this] { return stopThreads_.load() || pidsDirty_; });
      if (stopThreads_) return;
    }
    // Taken after the wait so Tune and CloseDevice finish their requests first; the stop flag is
    // checked again because CloseDevice may have set it meanwhile.
    std::lock_guard control(controlMutex_);
    if (stopThreads_) return;
    bool playing = false;
    bool dirty = false;
    {
      std::lock_guard lock(stateMutex_);
      playing = playing_;
      dirty = pidsDirty_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!playing) {
      // The tune's own requests keep the session alive until it plays.
      lastKeepAlive = now;
      continue;
    }
    // While broken, each pass (about once a second) tries SETUP and PLAY again instead of
    // keep-alives.
    if (broken) {
      broken = !Reestablish();
      lastKeepAlive = now;
      continue;
    }
    if (dirty) SendPIDUpdate();
    // More than 2 s without a datagram or a probe sends OPTIONS early; lastProbe limits this to
    // one probe per 2 s while the stream stays silent.
    const bool stalled = now - std::max(LastDatagram(), lastProbe) > kStallProbe;
    if (now >= keepAliveDue() || stalled) {
      lastProbe = now;
      // A failed OPTIONS is taken as a lost session, which is set up again at once.
      if (!rtsp_->Session().empty() && !KeepAlive()) broken = !Reestablish();
      lastKeepAlive = now;
    }
  }
}

void TRTSPNetworkStream::RunRTCP(TSocket socket, in_addr from) {
  std::array<uint8_t, kMaxRTCPRead> buffer{};
  while (!stopThreads_) {
    pollfd p{socket.fd(), POLLIN, 0};
    // The 100 ms poll bounds how long the thread takes to notice stopThreads_.
    if (::poll(&p, 1, 100) <= 0) continue;
    sockaddr_in sender{};
    socklen_t size = sizeof sender;
    const ssize_t n = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &size);
    // Empty reads and datagrams from any other sender are ignored.
    if (n <= 0 || sender.sin_addr.s_addr != from.s_addr) continue;
    const auto text = FindSatIPAppText(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    if (!text) continue;
    const auto report = ParseTunerReport(*text);
    if (!report) continue;
    // Each report overwrites the level, lock and CI state that GetSignalLevel and the status read.
    level_ = report->level;
    locked_ = report->lock;
    ciState_ = report->ci ? 1 : 0;
  }
}

TRTSPDeviceClass::TRTSPDeviceClass(TServerFinder finder, TServerMoved moved)
    : TDeviceClass(hardware::kDeviceTypeRTSP), finder_(std::move(finder)), moved_(std::move(moved)) {}

void TRTSPDeviceClass::InitEntry(hardware::TDeviceConfig& entry) const {
  TDeviceClass::InitEntry(entry);
  entry.Name = "RTSP Network Device";
  entry.TunerType = channels::kSatellite;
  entry.SetOption(hardware::THardwareOption::HasDialog, true);
  entry.SetOption(hardware::THardwareOption::DVBS2, true);
  entry.ClassKeys["RTSPPortRange"] = std::to_string(kDefaultRTSPPortRange);
  entry.ClassKeys["RTSPBasePort"] = std::to_string(kDefaultRTSPBasePort);
  entry.ClassKeys["ServerPort"] = "554";
  entry.ClassKeys["Wait"] = "0";
  // Present stays false until EntryRead finds a usable address.
  entry.Present = false;
}

void TRTSPDeviceClass::EntryRead(hardware::TDeviceConfig& entry) const {
  const std::string address = ClassKeyText(entry, "DVBServerIP", "");
  // A name is looked up when the device opens, not while the list is read.
  entry.Present = !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
  if (ClassKeyText(entry, "Wait", "").empty()) entry.ClassKeys["Wait"] = "0";
}

std::unique_ptr<hardware::TDVBHardware> TRTSPDeviceClass::CreateDevice(
    const hardware::TDeviceConfig& entry, hardware::TDVBHardware::TEnvironment environment) const {
  // Every device gets the same finder and moved callbacks for the server look-up and the change
  // notice.
  return std::make_unique<TRTSPNetworkStream>(entry, environment, finder_, moved_);
}

}  // namespace vantoro::network
