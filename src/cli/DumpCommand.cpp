/*
 * Builds the "dump" command. It parses the options, acquires the device through a DeviceSession,
 * and attaches a PacketWriter either to the whole stream or to the chosen PIDs. It then tunes and
 * lets the session receive until the time runs out, the source ends, Ctrl-C, or a write fails. The
 * writer runs on the device's data thread and reports through atomics, which the command reads
 * only after detaching it. At the end the writer is detached before the session lets the device go
 * and before the file is closed. The exit status combines tuning failure, loss of the device,
 * write and close errors, and a capture with no packets.
 */
#include <cstdio>
#include <memory>
#include <ostream>

#include "cli/CliCommand.h"
#include "cli/DeviceSession.h"
#include "ts/PacketFields.h"
#include "core/Sleeper.h"
#include "core/Text.h"
#include "hardware/DeviceList.h"
#include "hardware/FileDevice.h"
#include "network/NetworkStream.h"

namespace vantoro::cli {

namespace {

using namespace vantoro::hardware;

// One MiB of stdio buffer, so packets reach the system in large blocks rather than at stdio's
// default size.
constexpr size_t kWriteBuffer = 1 << 20;

// Writes the packets it gets to a file and counts continuity errors per PID.
// Called on the device's data thread.
class PacketWriter final : public IPacketHandler, public IStreamReceiver {
 public:
  // The writer does not own the file; the command closes it once the writer has been detached from
  // the device.
  explicit PacketWriter(std::FILE* file) : file_(file) {}

  // Both entry points pass on only the packet pointer and ignore the second argument, so each call
  // writes exactly kTSPacketSize bytes from p.
  void OnPacket(const uint8_t* p, uintptr_t) override { Write(p); }
  void OnStreamPacket(const uint8_t* p, size_t) override { Write(p); }

  uint64_t Packets() const { return packets_.load(); }
  uint64_t ContinuityErrors() const { return ccErrors_.load(); }
  bool Failed() const { return failed_.load(); }

 private:
  // After the first short write, every later packet is dropped unwritten and uncounted, and Failed
  // lets the stop check given to Receive end the capture.
  void Write(const uint8_t* p) {
    if (failed_) return;
    // Only the device's data thread writes: stdio's own lock is not needed.
    if (fwrite_unlocked(p, 1, ts::kTSPacketSize, file_) != ts::kTSPacketSize) {
      failed_ = true;
      return;
    }
    // A packet is counted only once it has been written in full, so the printed total matches what
    // the file holds.
    packets_.fetch_add(1, std::memory_order_relaxed);
    const ts::TTSPacket packet(p);
    if (packet.PID() == ts::kNullPacketPID) return;  // stuffing has no counter
    // Each PID keeps its own continuity state, and a packet that does not follow the previous one
    // of its PID adds one error.
    if (!continuity_[packet.PID()].Follows(packet)) ccErrors_.fetch_add(1, std::memory_order_relaxed);
  }

  std::FILE* file_;
  // One slot per possible PID (0..8191), so indexing by the packet's PID stays in range.
  std::array<ts::TContinuity, 8192> continuity_{};
  std::atomic<uint64_t> packets_{0};
  std::atomic<uint64_t> ccErrors_{0};
  std::atomic<bool> failed_{false};
};

struct Options {
  TuneOptions tune;
  // Empty means the whole stream is written; otherwise only these PIDs are, through one filter
  // each.
  std::vector<uint16_t> pids;
  bool fast = false;
  std::string out;
};

// Answers an error text, empty when the arguments are fine.
std::string ParseOptions(const std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the next argument and yields it, or yields an empty string when there is none.
    auto value = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    std::string error;
    if (TakeTuneOption(args, i, o.tune, error)) {
      if (!error.empty()) return error;
    } else if (a == "--pids") {
      const std::string list = value();
      size_t start = 0;
      // The items of "0,17,256" are read at start 0, 2 and 5; after "256" the comma position is
      // the size, 8, so start becomes 9 and the loop ends. The <= means an empty item after a
      // trailing comma is also parsed.
      while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const auto pid = core::ParseInt64(core::Trim(std::string_view(list).substr(start, comma - start)));
        // The range 0..8191 matches the 13-bit PID that PacketWriter's array is indexed by;
        // repeated PIDs are kept as given.
        if (!pid || *pid < 0 || *pid > 8191) return "--pids needs PIDs 0..8191 separated by commas";
        o.pids.push_back(static_cast<uint16_t>(*pid));
        start = comma + 1;
      }
    } else if (a == "--fast") {
      o.fast = true;
    } else if (!a.empty() && a[0] == '-') {
      return "unknown option " + a;
    } else if (o.out.empty()) {
      o.out = a;
    } else {
      return "unexpected argument '" + a + "'";
    }
  }
  // These checks run after the loop, so the options may come in any order.
  if (o.tune.device < 0) return "--device is required";
  if (o.tune.frequency == 0 && o.tune.address.empty()) return "--frequency is required (or --address for a network stream)";
  if (o.out.empty()) return "no output file given";
  return {};
}

}  // namespace

CliCommand DumpCommand() {
  return {"dump", "write what a device receives to a transport-stream file",
          "Usage: vantoro-cli dump --device N --frequency F [--pids 0,17,256] [--seconds S]\n"
          "                        [--fast] OUT.ts\n"
          "       vantoro-cli dump --device N --address udp://@239.1.1.1:5000 ... OUT.ts\n\n"
          "Tunes device N of \"hardware.ini\" (see `vantoro-cli devices`) to frequency F and\n"
          "writes the packets of the given PIDs (all when --pids is missing) to OUT.ts,\n"
          "for S seconds or until the source ends (a file of the file device). Ctrl-C\n"
          "ends it early with the file complete. Then it prints the packets received,\n"
          "the packets dropped as damaged, and the continuity errors.\n\n"
          "  --fast   the file device reads as fast as it can instead of in real time\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            Options o;
            if (const std::string error = ParseOptions(args, o); !error.empty()) {
              ctx.err << "vantoro-cli dump: " << error << "\n";
              return kExitUsage;
            }
            DeviceSession session;
            channels::TTuningRecord tuning;
            // The file device's fast reading is asked for through the symbol rate field; 0 leaves
            // it reading in real time.
            tuning.Symbolrate = o.fast ? hardware::kFastSymbolRate : 0;
            if (const std::string bad = TuningOf(o.tune, tuning); !bad.empty()) {
              ctx.err << "vantoro-cli dump: " << bad << "\n";
              return kExitUsage;
            }
            std::string error;
            // A device that cannot be held is a failure, not a usage error, since the arguments
            // themselves were valid.
            TDVBHardware* device = session.Acquire(o.tune.device, tuning, kOwnerUnspecified, error);
            if (!device) {
              ctx.err << "vantoro-cli dump: " << error << "\n";
              return kExitFailure;
            }
            // The deleter closes the file on every early return; the normal path releases it
            // instead, so the result of fclose can be checked.
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(o.out.c_str(), "wb"), std::fclose);
            if (!file) {
              ctx.err << "vantoro-cli dump: " << o.out << ": cannot be written\n";
              return kExitFailure;
            }
            // Large blocks: a packet at a time through stdio's default buffer
            // is a system call every 4 KiB.
            std::setvbuf(file.get(), nullptr, _IOFBF, kWriteBuffer);
            PacketWriter writer(file.get());
            // Without --pids the writer receives every packet; with them, one filter per PID is
            // added between BeginUpdate and EndUpdate, as one update.
            if (o.pids.empty()) {
              device->AddStreamReceiver(&writer);
            } else {
              device->BeginUpdate();
              for (uint16_t pid : o.pids) device->AddPIDFilter(pid, 0, &writer, 0);
              device->EndUpdate();
            }
            // Taken as a difference, so only packets dropped during this capture are reported.
            const uint64_t droppedBefore = device->Stats().errorPackets;
            int status = kExitOk;
            if (!device->SetTuner(tuning, true)) {
              ctx.err << "vantoro-cli dump: device " << o.tune.device << " could not tune to " << TuneTarget(o.tune)
                      << ProblemSuffix(*device) << "\n";
              status = kExitFailure;
            } else {
              // The stop check ends receiving as soon as a write has failed, instead of running on
              // for the remaining seconds.
              session.Receive(*device, o.tune.seconds, [&writer] { return writer.Failed(); });
              // Checked after Receive to tell a device that went away from a normal end of the
              // capture.
              if (!device->IsReady()) {
                ctx.err << "vantoro-cli dump: the device went away" << ProblemSuffix(*device) << "\n";
                status = kExitFailure;
              }
            }
            // Nothing is written once the filters are gone.
            device->RemoveStreamReceiver(&writer);
            // kAllPIDs removes every filter of this writer; both removals run whichever way it was
            // attached.
            device->DelPIDFilter(kAllPIDs, &writer, 0);
            const uint64_t dropped = device->Stats().errorPackets - droppedBefore;
            std::string networkCounts;
            // Only a network stream adds datagram, loss and reordering counts, read while the
            // device is still held.
            if (const auto* net = dynamic_cast<const network::TNetworkStream*>(device)) {
              const network::TNetworkStats n = net->NetworkStats();
              networkCounts = ", datagrams " + std::to_string(n.datagrams) + ", lost " + std::to_string(n.lost) +
                              ", reordered " + std::to_string(n.reordered);
            }
            session.Release();
            // Closing flushes what is left of the one MiB buffer, so a failing flush is reported
            // as a write error like a short write.
            const bool closed = std::fclose(file.release()) == 0;
            if (writer.Failed() || !closed) {
              ctx.err << "vantoro-cli dump: " << o.out << ": write error\n";
              status = kExitFailure;
            }
            // The summary is printed even when the capture failed.
            ctx.out << o.out << ": packets received " << writer.Packets() << ", dropped " << dropped
                    << ", continuity errors " << writer.ContinuityErrors() << networkCounts << "\n";
            // A capture that tuned and wrote without error but got no packets still fails.
            if (status == kExitOk && writer.Packets() == 0) {
              ctx.err << "vantoro-cli dump: nothing was received\n";
              status = kExitFailure;
            }
            return status;
          }};
}

}  // namespace vantoro::cli
