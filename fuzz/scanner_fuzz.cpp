#include <vector>

#include "core/Clock.h"
#include "core/Sleeper.h"
#include "fuzz/FuzzTarget.h"
#include "hardware/DVBHardware.h"
#include "scan/Scanner.h"
#include "ts/NetworkInformationSection.h"

// The scanner's tables: the input is cut into transport packets whose PIDs
// are steered onto the PIDs the scanner filters (PAT, NIT, SDT, the ATSC
// base PID and a few PMT PIDs) and handed to it as a tuned device delivers
// them; the collection ends at once on a manual clock. The NIT section is
// also parsed on its own.

namespace {

using namespace vantoro;

class FuzzDevice final : public hardware::TDVBHardware {
 public:
  explicit FuzzDevice(const hardware::TDeviceConfig& c) : TDVBHardware(c, {}) {}
  ~FuzzDevice() override { Close(); }
  std::vector<uint8_t> stream;
  bool OpenDevice() override { return true; }
  void CloseDevice() override {}
  bool StartStreaming() override { return true; }
  void StopStreaming() override {}
  bool Tune(const channels::TTuningRecord&, bool) override {
    DispatchPackets(stream.data(), stream.size() / 188);
    return true;
  }
};

constexpr uint16_t kPIDs[] = {0x0000, 0x0010, 0x0011, 0x1FFB, 0x0100, 0x0101, 0x0102, 0x1000};

}  // namespace

VANTORO_FUZZ_TARGET(scanner)(const uint8_t* data, size_t size) {
  {
    const ts::TNetworkInformationSection nit(ts::kNITPID, std::span<const uint8_t>(data, size));
    if (nit.Valid() && nit.NetworkName().size() > 4 * size) __builtin_trap();
  }
  hardware::TDeviceConfig config;
  config.TunerType = channels::kSatellite;
  FuzzDevice device(config);
  if (!device.Open()) return 0;
  for (size_t i = 0; i + 188 <= size && device.stream.size() < 2000 * 188; i += 188) {
    const size_t at = device.stream.size();
    device.stream.insert(device.stream.end(), data + i, data + i + 188);
    const uint16_t pid = kPIDs[data[i] % std::size(kPIDs)];
    device.stream[at] = 0x47;
    device.stream[at + 1] = static_cast<uint8_t>((data[i + 1] & 0xE0) | (pid >> 8));
    device.stream[at + 2] = static_cast<uint8_t>(pid & 0xFF);
  }
  core::ManualClock clock;
  core::ManualSleeper sleeper(clock);
  scan::TScanner scanner(device, sleeper);
  if (!scanner.Begin(true)) return 0;
  channels::TTuningRecord t;
  t.TunerType = channels::kSatellite;
  t.Frequency = 11000;
  device.SetTuner(t, true);
  const auto result = scanner.Collect();
  if (result.Entries.size() > 2 * scan::kMaxScanEntries) __builtin_trap();
  for (const auto& e : result.Entries)
    if (e.ServiceName.size() > 63 || e.Streams.AudioCount > 24) __builtin_trap();
  if (!device.FilteredPIDs().empty()) __builtin_trap();
  return 0;
}
