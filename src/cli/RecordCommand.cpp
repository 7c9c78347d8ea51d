#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>

#include "app/ConfigLocation.h"
#include "app/Settings.h"
#include "cli/CliCommand.h"
#include "cli/DeviceSession.h"
#include "ts/PacketFields.h"
#include "core/Sleeper.h"
#include "core/Text.h"
#include "hardware/DeviceList.h"
#include "record/Recorder.h"
#include "record/ServicePIDs.h"
#include "ts/PATSection.h"
#include "ts/PMTSection.h"

namespace vantoro::cli {

namespace {

using namespace vantoro::hardware;

constexpr size_t kMaxPreroll = 16 * 1024 * 1024 / 188;  // packets kept until the PMT is known

// Follows the service's PAT and PMT from the device's packets and hands the
// packets to the recorder; until the recorder runs they are kept, so the
// recording begins with the first packet the device delivered.
class ServiceFeed final : public IStreamReceiver {
 public:
  ServiceFeed(uint16_t sid, record::TRecorder& recorder) : sid_(sid), recorder_(recorder) {
    pat_.SetSectionHandler([this](ts::TSISection& s) {
      const uint16_t pmtPid = ts::TPATSection::PMTPIDOf(s.Section(), sid_);
      if (pmtPid != 0 && (!pmt_ || pmt_->PID() != pmtPid)) {
        pmt_ = std::make_unique<ts::TPMTSection>(pmtPid, sid_);
        pmt_->SetCRCCheck(true);
        pmt_->SetSectionHandler([this](ts::TSISection& section) {
          pids_ = record::RecordPIDsOf(static_cast<ts::TPMTSection&>(section));
          if (started_)
            for (const auto& p : pids_) recorder_.AddPID(p.PID, p.Type);
          return false;
        });
      }
      return false;
    });
    pat_.SetCRCCheck(true);
  }

  void OnStreamPacket(const uint8_t* p, size_t) override {
    std::lock_guard lock(mutex_);
    const uint16_t pid = ts::PacketPID(p);
    if (pid == 0) pat_.PushPacket(std::span<const uint8_t>(p, 188));
    if (pmt_ && pid == pmt_->PID()) pmt_->PushPacket(std::span<const uint8_t>(p, 188));
    if (started_) {
      recorder_.PushPacket(p);
    } else if (preroll_.size() < kMaxPreroll) {
      preroll_.emplace_back();
      std::copy(p, p + 188, preroll_.back().begin());
    }
  }

  // The PIDs once the PMT was read; empty before.
  std::vector<record::TPidInfo> PIDs() {
    std::lock_guard lock(mutex_);
    return pids_;
  }

  // The recorder runs: what was kept goes to it first.
  void Started() {
    std::lock_guard lock(mutex_);
    for (const auto& p : preroll_) recorder_.PushPacket(p.data());
    preroll_.clear();
    started_ = true;
  }

 private:
  const uint16_t sid_;
  record::TRecorder& recorder_;
  std::mutex mutex_;
  ts::TPATSection pat_;
  std::unique_ptr<ts::TPMTSection> pmt_;
  std::vector<record::TPidInfo> pids_;
  std::deque<std::array<uint8_t, 188>> preroll_;
  bool started_ = false;
};

}  // namespace

CliCommand RecordCommand() {
  return {"record", "record a service of a device to a file",
          "Usage: vantoro-cli record --device N --frequency F --sid SID [--format ts|ps|audio] [--seconds S]\n"
          "                          [--split MB] [--folder DIR] [--fast]\n\n"
          "Tunes device N of \"hardware.ini\" to frequency F, follows the PMT of service SID\n"
          "and records its PAT, PMT, PCR, video, audio, teletext and subtitle PIDs as a\n"
          "transport stream (ts, the default), its video and audio as an MPEG-2 program\n"
          "stream in 2048-byte packs (ps), or its first audio stream as a bare .mp2/.ac3\n"
          "file (audio), for S seconds or until the source ends, split into parts of\n"
          "MB mebibytes. The file goes to DIR (default: the recording folder) and is\n"
          "named after the time and the service; an existing file is never overwritten.\n"
          "Ctrl-C ends the recording with its file complete. At the end it prints the\n"
          "files written, the bytes, the packets dropped and the continuity errors; a\n"
          "write error ends the recording and the command fails.\n\n"
          "  --fast   the file device reads as fast as it can instead of in real time\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            int device = -1;
            uint32_t frequency = 0;
            int sid = -1;
            double seconds = 0;
            uint64_t split = 0;
            bool fast = false;
            std::string folder, format = "ts";
            for (size_t i = 0; i < args.size(); ++i) {
              const std::string& a = args[i];
              const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
              const auto n = core::ParseInt64(value);
              if (a == "--fast") {
                fast = true;
                continue;
              }
              if (a != "--device" && a != "--frequency" && a != "--sid" && a != "--seconds" && a != "--split" &&
                  a != "--folder" && a != "--format") {
                ctx.err << "vantoro-cli record: unknown argument " << a << "\n";
                return kExitUsage;
              }
              ++i;
              if (a == "--folder") {
                folder = value;
              } else if (a == "--format") {
                format = value;
              } else if (!n || *n < 0 || *n > UINT32_MAX) {
                ctx.err << "vantoro-cli record: " << a << " needs a number\n";
                return kExitUsage;
              } else if (a == "--device") {
                device = static_cast<int>(*n);
              } else if (a == "--frequency") {
                frequency = static_cast<uint32_t>(*n);
              } else if (a == "--sid") {
                sid = static_cast<int>(*n);
              } else if (a == "--seconds") {
                seconds = static_cast<double>(*n);
              } else {
                split = static_cast<uint64_t>(*n);
              }
            }
            if (device < 0 || frequency == 0 || sid < 1 || sid > 0xFFFF) {
              ctx.err << "vantoro-cli record: --device, --frequency and --sid are required\n";
              return kExitUsage;
            }
            if (format != "ts" && format != "ps" && format != "audio") {
              ctx.err << "vantoro-cli record: --format is ts, ps or audio\n";
              return kExitUsage;
            }
            const uint8_t recordFormat =
                format == "ps" ? record::kRecordPS : format == "audio" ? record::kRecordAudioES : record::kRecordTS;
            const auto& location = app::ConfigLocation();
            bool folderMade = false;
            const auto dir = record::RecordingFolder(
                folder, location.ProgramFolder(), app::DefaultRecordingFolder(app::UserFolders::FromSystem(location.ConfigFolder())),
                &folderMade);
            if (!folderMade) {
              ctx.err << "vantoro-cli record: cannot create the folder " << dir.string() << "\n";
              return kExitFailure;
            }
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            const std::string baseName = record::RecordingBaseName(local, "SID " + std::to_string(sid), "");

            DeviceSession session;
            channels::TTuningRecord tuning;
            tuning.Frequency = frequency;
            tuning.Symbolrate = fast ? 1 : 0;
            tuning.SID = static_cast<uint16_t>(sid);
            std::string error;
            TDVBHardware* hw = session.Acquire(device, tuning, kOwnerRecording, error);
            if (!hw) {
              ctx.err << "vantoro-cli record: " << error << "\n";
              return kExitFailure;
            }
            record::TRecorder recorder;
            recorder.SetFormat(recordFormat);
            // Program streams in DVD packs of 2048 bytes, short ones padded.
            recorder.SetOptions(0x0F);
            recorder.SetSplitSize(split);
            ServiceFeed feed(static_cast<uint16_t>(sid), recorder);
            hw->AddStreamReceiver(&feed);
            int status = kExitOk;
            std::optional<InterruptScope> interrupt(std::in_place);
            core::Sleeper& sleeper = session.Sleeper();
            if (!hw->SetTuner(tuning, true)) {
              ctx.err << "vantoro-cli record: device " << device << " could not tune to " << frequency << "\n";
              status = kExitFailure;
            } else {
              const auto start = sleeper.clock().now();
              const auto limit = std::chrono::duration<double>(seconds);
              bool started = false;
              for (;;) {
                if (!started) {
                  const auto pids = feed.PIDs();
                  if (!pids.empty()) {
                    // An audio recording is named after its first audio stream.
                    bool ac3 = false;
                    for (const auto& p : pids) {
                      if (p.Type >= record::kPidMPEGAudio && p.Type <= record::kPidAACAudio) {
                        ac3 = p.Type == record::kPidAC3Audio;
                        break;
                      }
                    }
                    const auto file =
                        record::FreeRecordingName(dir, baseName, record::RecordingExtension(recordFormat, ac3));
                    if (!recorder.Start(pids, file, false)) {
                      ctx.err << "vantoro-cli record: " << recorder.Error() << "\n";
                      status = kExitFailure;
                      break;
                    }
                    feed.Started();
                    started = true;
                  }
                }
                if (InterruptScope::Interrupted() || (started && !recorder.Running()) || hw->SourceEnded() ||
                    (seconds > 0 && sleeper.clock().now() - start >= limit))
                  break;
                sleeper.SleepFor(std::chrono::milliseconds(50));
              }
              if (!started && status == kExitOk) {
                ctx.err << "vantoro-cli record: service " << sid << " was not found in the stream\n";
                status = kExitFailure;
              }
            }
            interrupt.reset();
            hw->RemoveStreamReceiver(&feed);
            session.Release();
            const bool clean = recorder.Stop();
            const record::TRecorderStats s = recorder.Stats();
            for (const auto& f : s.files) ctx.out << f.string() << "\n";
            ctx.out << "bytes " << s.bytesWritten << ", packets dropped " << s.packetsDropped
                    << ", continuity errors " << s.continuityErrors << "\n";
            if (!clean) {
              ctx.err << "vantoro-cli record: the recording failed: " << recorder.Error() << "\n";
              status = kExitFailure;
            }
            return status;
          }};
}

}  // namespace vantoro::cli
