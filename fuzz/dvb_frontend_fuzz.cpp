/*
 * Simulates a Linux DVB kernel whose answers come from fuzzer bytes, then runs device detection,
 * opening and signal reading against it. FuzzKernel hands out its input bytes in order, one cursor
 * shared by ioctl answers and sysfs texts, so the sequence of calls decides which bytes each
 * answer gets. Detection results must carry an in-range tuner type and a parseable instance id; an
 * opened device must report its signal as 0..100.
 */
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "hardware/LinuxDVBDevice.h"

// What a driver answers is outside input too: a frontend whose FE_GET_INFO,
// DTV_ENUM_DELSYS, status and statistics come from fuzzer bytes. Detection
// must give sane entries and the signal figures must stay in 0..100; the
// frontend address read from the device list must survive a round trip.

namespace {

using namespace vantoro::hardware;

class FuzzKernel final : public IDVBKernel {
 public:
  FuzzKernel(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  int Open(const std::string& path, int) override {
    // Adapter 0 only, with one frontend and its nodes.
    return path.rfind("/dev/dvb/adapter0/", 0) == 0 && path.back() == '0' ? 3 : -ENOENT;
  }
  void Close(int) override {}
  int Ioctl(int, unsigned long request, void* arg) override {
    // Every request first takes one byte; 0xFF fails it with -EIO, so any ioctl can fail, not just
    // the first.
    if (Byte() == 0xFF) return -EIO;
    switch (request) {
      case FE_GET_INFO: Fill(arg, sizeof(dvb_frontend_info)); return 0;
      case FE_READ_STATUS: Fill(arg, sizeof(fe_status_t)); return 0;
      case FE_READ_SIGNAL_STRENGTH: case FE_READ_SNR: Fill(arg, 2); return 0;
      case FE_READ_UNCORRECTED_BLOCKS: case FE_READ_BER: Fill(arg, 4); return 0;
      case FE_GET_PROPERTY: {
        auto* list = static_cast<dtv_properties*>(arg);
        for (uint32_t i = 0; i < list->num; ++i) {
          const uint32_t cmd = list->props[i].cmd;
          // Fill overwrites the whole property, cmd included, so the requested cmd is saved and
          // put back to keep each answer paired with its request.
          Fill(&list->props[i], sizeof(dtv_property));
          list->props[i].cmd = cmd;
        }
        return 0;
      }
      default: return 0;
    }
  }
  int Poll(pollfd*, nfds_t, int) override { return 0; }
  ssize_t Read(int, void*, size_t) override { return -EAGAIN; }
  std::string ReadSysfs(const std::string&) override { return Text(); }
  std::string ResolveSysfs(const std::string&) override { return Text(); }

 private:
  // Past the end of the input every byte reads as 0, so later calls succeed with zeroed answers.
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  void Fill(void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) p[i] = Byte();
  }
  std::string Text() {
    // The length is Byte() % 24, so sysfs texts are 0 to 23 bytes of arbitrary content, NUL bytes
    // included.
    std::string s(Byte() % 24, '\0');
    for (char& c : s) c = static_cast<char>(Byte());
    return s;
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

VANTORO_FUZZ_TARGET(dvb_frontend)(const uint8_t* data, size_t size) {
  FuzzKernel kernel(data, size);
  TLinuxDVBDeviceClass cls(kernel);
  std::vector<TDeviceConfig> found;
  cls.ScanDevices(found);
  for (const TDeviceConfig& e : found) {
    if (e.TunerType > 3 || e.Name.size() > 200 || e.InstID != "dvb0.frontend0" || e.Key.empty() || e.Key[0] != '@')
      __builtin_trap();
    const auto address = TFrontendAddress::Parse(e.InstID);
    if (!address || address->InstID() != e.InstID) __builtin_trap();
  }

  TDeviceConfig entry;
  cls.InitEntry(entry);
  entry.Name = "fuzz";
  entry.InstID = "dvb0.frontend0";
  // Falls back to type 2 when detection found nothing, so the open path is still exercised.
  entry.TunerType = found.empty() ? 2 : found.front().TunerType;
  entry.SetOption(THardwareOption::StopStream, true);  // no reader thread
  TLinuxDVBDevice device(entry, {}, kernel);
  if (device.Open()) {
    if (device.FrontendInfo().systems.size() > 32) __builtin_trap();
    const TSignalFigures f = device.ReadSignal();
    if (f.level < 0 || f.level > 100 || f.quality < 0 || f.quality > 100) __builtin_trap();
    const int32_t level = device.GetSignalLevel();
    if (level < 0 || level > 100) __builtin_trap();
    device.Close();
  }

  // The first 40 bytes or fewer are tried as an address; re-parsing its InstID() must give back
  // the same adapter.
  const std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 40));
  if (const auto a = TFrontendAddress::Parse(text); a && TFrontendAddress::Parse(a->InstID())->adapter != a->adapter)
    __builtin_trap();
  return 0;
}
