/*
 * Implements the record verb. After checking its options, it acquires a device through a
 * DeviceSession and hands the device's packets through ServiceFeed to a TServiceRecording, which
 * starts the TRecorder when the service's PMT is seen. The file name comes from a callback the
 * service recording calls at that start: the channel-list name, else the stream's service name,
 * else "SID n", with the command's start time and an extension for the format. The main thread
 * only polls for the end. Teardown then runs in a set order: the feed is detached and the device
 * released before the recorder is stopped and its statistics printed.
 */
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
#include "hardware/FileDevice.h"
#include "record/Recorder.h"
#include "record/ServicePIDs.h"
#include "record/ServiceRecording.h"
#include "channels/ChannelList.h"
#include "ts/PATSection.h"
#include "ts/PMTSection.h"

namespace vantoro::cli {

namespace {

using namespace vantoro::hardware;

// The device's packets to the service recording.
class ServiceFeed final : public IStreamReceiver {
 public:
  // This holds a reference, so the service recording must outlive the feed, and the feed must be
  // removed from the device before either goes.
  explicit ServiceFeed(record::TServiceRecording& service) : service_(service) {}
  // PushPacket receives only the packet pointer; the length the device passes is not handed on.
  void OnStreamPacket(const uint8_t* p, size_t) override { service_.PushPacket(p); }

 private:
  record::TServiceRecording& service_;
};

// The name a recording of the service gets: the channel of the channel list
// on that frequency and service, else the service's name in the SDT, else
// "SID n".
std::string ChannelNameFor(uint32_t frequency, uint16_t sid) {
  // The first channel with that frequency and SID wins. No match returns an empty string, and the
  // name callback then falls back to the stream's service name and then "SID n".
  channels::TChannelList list;
  list.LoadChannels(app::ConfigLocation().ConfigFilePath("channels.dat", false));
  // The loop condition declares c and stops when ChannelAt returns null, after the last channel.
  for (int i = 0; const channels::TBaseChannel* c = list.ChannelAt(i); ++i)
    if (c->Rec.Frequency == frequency && c->Rec.SID == sid) return c->Name();
  return {};
}

// An audio recording is named after its first audio stream.
bool FirstAudioIsAC3(const std::vector<record::TPidInfo>& pids) {
  // Types from kPidMPEGAudio to kPidAACAudio count as audio, and the first such PID decides; no
  // audio PID gives false.
  for (const auto& p : pids)
    if (p.Type >= record::kPidMPEGAudio && p.Type <= record::kPidAACAudio) return p.Type == record::kPidAC3Audio;
  return false;
}

}  // namespace

CliCommand RecordCommand() {
  return {"record", "record a service of a device to a file",
          "Usage: vantoro-cli record --device N --frequency F --sid SID [--format ts|ps|audio] [--seconds S]\n"
          "                          [--split MB] [--folder DIR] [--fast]\n"
          "       (--address udp://@239.1.1.1:5000 in place of --frequency for an IPTV device)\n\n"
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
            std::string folder, format = "ts", address;
            for (size_t i = 0; i < args.size(); ++i) {
              const std::string& a = args[i];
              // value and n look at the next argument for every option; ++i below skips it only
              // for options that take one, and a missing value reads as empty.
              const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
              const auto n = core::ParseInt64(value);
              if (a == "--fast") {
                fast = true;
                continue;
              }
              if (a != "--device" && a != "--frequency" && a != "--sid" && a != "--seconds" && a != "--split" &&
                  a != "--folder" && a != "--format" && a != "--address") {
                ctx.err << "vantoro-cli record: unknown argument " << a << "\n";
                return kExitUsage;
              }
              ++i;
              if (a == "--folder") {
                folder = value;
              } else if (a == "--address") {
                address = value;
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
                // The only option left in this branch is --split.
                split = static_cast<uint64_t>(*n);
              }
            }
            // Either a frequency or an address is needed. sid must lie in 1..65535, so a missing
            // --sid (still -1) fails too.
            if (device < 0 || (frequency == 0 && address.empty()) || sid < 1 || sid > 0xFFFF) {
              ctx.err << "vantoro-cli record: --device, --frequency (or --address) and --sid are required\n";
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
            // RecordingFolder chooses between --folder, the program folder and the user's default
            // recording folder, and sets folderMade when the folder is there to write to;
            // otherwise the command stops before any device is acquired.
            const auto dir = record::RecordingFolder(
                folder, location.ProgramFolder(), app::DefaultRecordingFolder(app::UserFolders::FromSystem(location.ConfigFolder())),
                &folderMade);
            if (!folderMade) {
              ctx.err << "vantoro-cli record: cannot create the folder " << dir.string() << "\n";
              return kExitFailure;
            }
            // The local time is taken once here, so the name carries the command's start time
            // rather than the moment the PMT arrives.
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            // The name is looked up before the device is acquired; the name callback below only
            // reads it.
            const std::string channelName = ChannelNameFor(frequency, static_cast<uint16_t>(sid));

            DeviceSession session;
            channels::TTuningRecord tuning;
            // --fast reaches the tuning through its symbol rate, which is set before TuningOf
            // fills in the record.
            tuning.Symbolrate = fast ? hardware::kFastSymbolRate : 0;
            if (const std::string bad = TuningOf({device, frequency, seconds, address}, tuning); !bad.empty()) {
              ctx.err << "vantoro-cli record: " << bad << "\n";
              return kExitUsage;
            }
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
            // A file read at full speed waits for the disk; a live source
            // cannot wait, and what the disk cannot take is dropped and counted.
            recorder.SetWaitForRoom(fast);
            record::TServiceRecording service(
                static_cast<uint16_t>(sid), recorder, [&](const record::TServiceRecording::TStartInfo& info) {
                  std::string name = !channelName.empty()        ? channelName
                                     : !info.serviceName.empty() ? info.serviceName
                                                                 : "SID " + std::to_string(sid);
                  return record::FreeRecordingName(dir, record::RecordingBaseName(local, name, ""),
                                                   record::RecordingExtension(recordFormat, FirstAudioIsAC3(info.pids)));
                });
            ServiceFeed feed(service);
            // The feed is attached before SetTuner, so packets of the new tuning already reach the
            // service recording.
            hw->AddStreamReceiver(&feed);
            int status = kExitOk;
            // The scope is held in an optional so Ctrl-C handling can end right after the loop,
            // before the device is released.
            std::optional<InterruptScope> interrupt(std::in_place);
            core::Sleeper& sleeper = session.Sleeper();
            if (!hw->SetTuner(tuning, true)) {
              ctx.err << "vantoro-cli record: device " << device << " could not tune to " << TuneTarget({device, frequency, seconds, address}) << ProblemSuffix(*hw) << "\n";
              status = kExitFailure;
            } else {
              // The recording starts by itself with the PMT; here only its end
              // is awaited.
              const auto start = sleeper.clock().now();
              const auto limit = std::chrono::duration<double>(seconds);
              for (;;) {
                // The loop ends on a failed recording, on Ctrl-C, on a recorder that stopped while
                // recording (such as after a write error), at the end of the source, or at the
                // --seconds limit; seconds = 0 means no limit.
                const auto state = service.State();
                if (state == record::TServiceRecording::TState::Failed || InterruptScope::Interrupted() ||
                    (state == record::TServiceRecording::TState::Recording && !recorder.Running()) ||
                    hw->SourceEnded() || (seconds > 0 && sleeper.clock().now() - start >= limit))
                  break;
                if (!hw->IsReady()) {
                  // Pulled out: what came so far is kept, and said.
                  ctx.err << "vantoro-cli record: the device went away" << ProblemSuffix(*hw) << "\n";
                  // status now carries the failure, so the missing-service message below is not
                  // added.
                  status = kExitFailure;
                  break;
                }
                // This waits at most 50 ms, so the conditions above are checked about every 50 ms
                // even while the source keeps going.
                hw->WaitForSourceEnd(std::chrono::milliseconds(50));
              }
            }
            interrupt.reset();
            // The feed is removed before Release, so the device no longer calls into feed, a local
            // of this function.
            hw->RemoveStreamReceiver(&feed);
            session.Release();
            // Waiting after a clean loop means the SID's PMT never showed up; a run that has
            // already failed skips this message.
            if (status == kExitOk && service.State() == record::TServiceRecording::TState::Waiting) {
              ctx.err << "vantoro-cli record: service " << sid << " was not found in the stream\n";
              status = kExitFailure;
            } else if (service.State() == record::TServiceRecording::TState::Failed) {
              ctx.err << "vantoro-cli record: " << service.Error() << "\n";
              status = kExitFailure;
            }
            // The result of Stop and the drop count together decide success.
            const bool clean = recorder.Stop();
            const record::TRecorderStats s = recorder.Stats();
            // PrerollDropped adds the service recording's own dropped packets to the recorder's
            // count.
            const uint64_t dropped = s.packetsDropped + service.PrerollDropped();
            // Each file the recorder wrote is printed, one per line.
            for (const auto& f : s.files) ctx.out << f.string() << "\n";
            ctx.out << "bytes " << s.bytesWritten << ", packets dropped " << dropped << ", continuity errors "
                    << s.continuityErrors << "\n";
            if (!clean) {
              ctx.err << "vantoro-cli record: the recording failed: " << recorder.Error() << "\n";
              status = kExitFailure;
            } else if (dropped > 0) {
              ctx.err << "vantoro-cli record: the recording is incomplete: " << dropped
                      << " packets could not be written in time\n";
              status = kExitFailure;
            }
            return status;
          }};
}

}  // namespace vantoro::cli
