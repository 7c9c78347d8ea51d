/*
 * Plays transport-stream files through the device layer as if a tuner received them. Tune maps the
 * frequency to a file, opens it and starts a reader thread in Run. Run feeds the file through a
 * TPacketRealigner to DispatchPackets, either at disk speed or paced by one PID's PCRs through
 * TPCRTimeline and PaceUntil. StopReader must end and join the old reader before a new one starts,
 * and finished_ under stateMutex_ tells waiters a run has ended.
 */
#include "hardware/FileDevice.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/Thread.h"
#include "core/Log.h"
#include "core/AtomicFile.h"
#include "hardware/DeviceList.h"
#include "core/Text.h"
#include "ts/PacketRealigner.h"
#include "ts/MPEG2Reader.h"
#include "ts/PacketFields.h"

namespace vantoro::hardware {

namespace {

constexpr size_t kReadBlock = 348 * ts::kTSPacketSize;  // about 64 KiB
constexpr size_t kBatchPackets = 64;
constexpr int kFastModeNice = 5;
// How often a pacing wait looks whether the reader is to stop.
constexpr auto kStopCheck = std::chrono::milliseconds(50);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::vector<TFileMapping> ReadFileMappings(const std::filesystem::path& configFolder) {
  std::vector<TFileMapping> out;
  std::string text;
  if (!core::ReadWholeFile(configFolder / kFileDeviceMapFile, text).ok()) return out;
  for (const std::string_view raw : core::SplitLines(text)) {
    const std::string_view line = core::Trim(raw);
    const size_t semicolon = line.find(';');
    if (semicolon == std::string_view::npos) continue;
    const auto number = core::ParseInt64(core::Trim(line.substr(0, semicolon)));
    const std::string target(core::Trim(line.substr(semicolon + 1)));
    // Lines without ";", with a number outside 0..UINT32_MAX or with an empty target are skipped.
    // Example: "11954; rec.ts" maps 11954 to rec.ts in the configuration folder, while
    // "sub/rec.ts" stays as given.
    if (!number || *number < 0 || *number > UINT32_MAX || target.empty()) continue;
    std::filesystem::path path(target);
    if (!path.has_parent_path()) path = configFolder / path;
    out.push_back({static_cast<uint32_t>(*number), path});
  }
  return out;
}

core::Status WriteFileMappings(const std::filesystem::path& configFolder, const std::vector<TFileMapping>& mappings) {
  std::string text;
  for (const TFileMapping& m : mappings) {
    // Only a file directly in the configuration folder is written by name, so ReadFileMappings
    // puts it back there.
    std::string target = m.path.parent_path() == configFolder ? m.path.filename().string() : m.path.string();
    if (target.empty() || target.find_first_of("\r\n") != std::string::npos)
      return core::Status::Error("not a file or URL a mapping line can hold: " + target);
    text += std::to_string(m.frequency) + ";" + target + "\r\n";
  }
  return core::WriteFileAtomically(configFolder / kFileDeviceMapFile, text);
}

TDeviceEntry* EnsureFileDevice(TDVBDevice& devices) {
  for (size_t i = 0; i < devices.Count(); ++i)
    if (devices.EntryAt(i).DeviceType == kDeviceTypeFile) return &devices.EntryAt(i);
  TDeviceEntry* entry = devices.NewEntry(kDeviceTypeFile);
  if (!entry) return nullptr;
  entry->Key = "FileDevice";
  entry->InstID = "file0";
  entry->DeviceNr = 0;
  entry->Status = kStatusNormal;
  return entry;
}

int64_t TPCRTimeline::Next(uint64_t pcrBase, uint16_t pcrExtension) {
  // 27 MHz ticks to milliseconds: base 90000, extension 0 is 27,000,000 ticks, 1000 ms.
  const auto raw = static_cast<int64_t>((pcrBase * 300 + pcrExtension) / 27000);
  if (!started_) {
    started_ = true;
    previous_ = raw;
    return raw;
  }
  int64_t t = raw + offset_;
  if (std::llabs(t - previous_) > kMaxStepMs) {
    // Wrap example: previous 95443000 and raw 200 give t = 200; adding kWrapMs leaves a step of
    // 917, so the offset grows and t becomes 95443917.
    if (std::llabs(t + kWrapMs - previous_) <= kMaxStepMs) {
      offset_ += kWrapMs;
      t += kWrapMs;
    } else {
      // The broadcast clock jumped: carry on from where it was.
      offset_ += previous_ - t;
      t = previous_;
    }
  }
  previous_ = t;
  return t;
}

// configFolder_ stays declared before mappings_ and ownSleeper_ before sleeper_, because these
// initialisers use them.
TDVBStream::TDVBStream(const TDeviceConfig& entry, TEnvironment environment, std::filesystem::path configFolder)
    : TDVBHardware(entry, environment),
      configFolder_(std::move(configFolder)),
      mappings_(ReadFileMappings(configFolder_)),
      sleeper_(environment.sleeper ? *environment.sleeper : static_cast<core::Sleeper&>(ownSleeper_)) {}

TDVBStream::~TDVBStream() {
  Close();
  StopReader();
}

bool TDVBStream::PaceUntil(core::MonotonicClock::time_point until) {
  // In slices: the sleeper may be shared with other devices, so a stop is
  // seen through the flag rather than by waking the sleeper.
  for (;;) {
    // A 120 ms wait sleeps 50, 50 and 20, checking stop_ before each.
    if (stop_) return false;
    const auto now = sleeper_.clock().now();
    if (now >= until) return true;
    if (!sleeper_.SleepUntil(std::min(until, now + kStopCheck))) return false;
  }
}

// Joining from the reader thread itself would throw, so there the thread stays joinable until the
// next Tune from another thread joins it.
void TDVBStream::StopReader() {
  stop_ = true;
  ownSleeper_.Stop();
  // A handler on the reader thread that stops the device only asks; the
  // thread ends when the handler returns.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

bool TDVBStream::ReadsFast(const channels::TTuningRecord& tuning) const {
  // Rate 1 reads fast whatever the owners, 0 is paced, and other rates read fast only without a
  // preview, live or recording owner.
  if (tuning.Symbolrate == kFastSymbolRate) return true;
  return tuning.Symbolrate != 0 && !HasOwnerKind(kOwnerPreview) && !HasOwnerKind(kOwnerLive) &&
         !HasOwnerKind(kOwnerRecording);
}

bool TDVBStream::Tune(const channels::TTuningRecord& tuning, bool) {
  // The reader cannot replace itself: a handler on its thread may not retune.
  if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) return false;
  // The old reader must be joined before stop_, the sleeper and the pacing members are reset.
  StopReader();
  // Read again at every tune, so a mapping edited in the options plays
  // without closing the device.
  mappings_ = ReadFileMappings(configFolder_);
  const TFileMapping* mapping = nullptr;
  for (const auto& m : mappings_) {
    if (m.frequency == tuning.Frequency) {
      mapping = &m;
      break;
    }
  }
  if (!mapping) {
    core::AppLog().LogText(0, Name(), "Tune", "no file for frequency " + std::to_string(tuning.Frequency));
    return false;
  }
  std::FILE* file = std::fopen(mapping->path.c_str(), "rb");
  if (!file) {
    core::AppLog().LogText(0, Name(), "Tune", "cannot open " + mapping->path.string());
    return false;
  }
  // The packet size (188, or 192 with a prefix) is found from the data.
  const size_t stride = TPacketRealigner::kAutoStride;
  // Chosen once per tune; owners arriving later do not change it.
  const bool paced = !ReadsFast(tuning);
  {
    // Cleared before the thread starts, so a WaitUntilFinished right after Tune cannot see the
    // previous run's end.
    std::lock_guard lock(stateMutex_);
    finished_ = false;
  }
  stop_ = false;
  ownSleeper_.Reset();
  reader_ = std::thread([this, file, stride, paced] {
    core::NameThisThread("file device");
    Run(file, stride, paced);
  });
  return true;
}

void TDVBStream::Run(std::FILE* rawFile, size_t stride, bool paced) {
  std::unique_ptr<std::FILE, FileCloser> file(rawFile);
  // On Linux, setpriority on a thread id lowers just this thread.
  if (!paced) {
    // Fast mode reads at disk speed without taking the machine from playback.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kFastModeNice);
  }
  // Reset per run because these members outlive one file.
  clockPID_ = -1;
  timeline_ = TPCRTimeline();
  batch_.clear();
  auto realigner = std::make_unique<TPacketRealigner>(stride);
  bool running = true;
  bool paceStarted = false;
  auto onPacket = [&](const uint8_t* p) {
    if (!running) return;
    if (paced) {
      int64_t pcr = 0;
      const uint16_t pid = ts::PacketPID(p);
      // The first PID carrying a PCR, other than 0 and kAllPIDs, becomes the clock; other PIDs'
      // PCRs no longer pace.
      if ((clockPID_ < 0 || pid == clockPID_) && pid != 0 && pid != kAllPIDs && ts::ReadPacketPCR(p, pcr)) {
        clockPID_ = pid;
        // What came before this PCR goes out before the wait.
        DispatchPackets(batch_.data(), batch_.size() / ts::kTSPacketSize);
        batch_.clear();
        const int64_t t = timeline_.Next(static_cast<uint64_t>(pcr / 300), static_cast<uint16_t>(pcr % 300));
        // The first PCR anchors stream time to the clock. Example: first t 5000 at wall time W; a
        // PCR with t 5400 waits until W + 400 ms.
        if (!paceStarted) {
          paceStarted = true;
          firstStreamMs_ = t;
          firstWall_ = sleeper_.clock().now();
        } else if (!PaceUntil(firstWall_ + std::chrono::milliseconds(t - firstStreamMs_))) {
          // The rest of this scan is dropped and the read loop ends.
          running = false;
          return;
        }
      }
    }
    batch_.insert(batch_.end(), p, p + ts::kTSPacketSize);
    if (batch_.size() >= kBatchPackets * ts::kTSPacketSize) {
      DispatchPackets(batch_.data(), batch_.size() / ts::kTSPacketSize);
      batch_.clear();
    }
  };
  // At full speed the file is read straight into the realigner and its
  // packets go out in the runs they lie in, without a copy of their own.
  auto onRun = [this](const uint8_t* first, size_t count) { DispatchPackets(first, count); };
  while (running && !stop_) {
    size_t room = 0;
    uint8_t* space = realigner->Space(room);
    const size_t got = std::fread(space, 1, std::min(room, kReadBlock), file.get());
    if (got == 0) break;
    realigner->Commit(got);
    if (paced)
      realigner->Scan(onPacket);
    else
      realigner->ScanRuns(onRun);
  }
  // Flush goes through onPacket in both modes; in fast mode that only fills batch_, which the next
  // line sends.
  if (running && !stop_) realigner->Flush(onPacket);
  if (!batch_.empty() && !stop_) DispatchPackets(batch_.data(), batch_.size() / ts::kTSPacketSize);
  batch_.clear();
  {
    std::lock_guard lock(stateMutex_);
    // Set whether the file ended or the reader was stopped.
    finished_ = true;
  }
  finishedChanged_.notify_all();
}

bool TDVBStream::WaitUntilFinished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stateMutex_);
  // finished_ starts true, so before the first tune this returns true at once.
  return finishedChanged_.wait_for(lock, timeout, [this] { return finished_; });
}

bool TDVBStream::Finished() const {
  std::lock_guard lock(stateMutex_);
  return finished_;
}

void TFileDeviceClass::InitEntry(TDeviceConfig& entry) const {
  TDeviceClass::InitEntry(entry);
  entry.Name = "DVB File Device";
  entry.TunerType = 1;
  entry.SetOption(THardwareOption::HasDialog, true);
  entry.SetOption(THardwareOption::UseHardwareFilter, true);
  entry.SetOption(THardwareOption::IsFilesource, true);
  entry.Status = kStatusDoNotUse;
}

std::unique_ptr<TDVBHardware> TFileDeviceClass::CreateDevice(const TDeviceConfig& entry,
                                                             TDVBHardware::TEnvironment environment) const {
  return std::make_unique<TDVBStream>(entry, environment, configFolder_);
}

}  // namespace vantoro::hardware
