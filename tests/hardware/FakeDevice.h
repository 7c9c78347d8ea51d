/*
 * Stands in for tuner hardware in tests. TFakeDevice implements each device hook of TDVBHardware
 * by counting or recording the call and returning a result field the test may change, so tests
 * drive the base through its public calls and read back what reached the hooks. Tune records the
 * tuning and its DiSEqC request and, when asked, runs the base SendTuningDiSEqC, whose commands
 * come back through SendDiSEqC into diseqc. TFakeDeviceClass hands out these devices, makes those
 * whose key is in failOpen fail to open, and lists each one in created.
 */
#pragma once

// A device class and device for tests: no hardware, every call recorded,
// results chosen by the test.

#include <map>
#include <string>
#include <vector>

#include "hardware/DeviceClass.h"
#include "hardware/DVBHardware.h"

namespace vantoro::hardware::test {

class TFakeDevice : public TDVBHardware {
 public:
  TFakeDevice(const TDeviceConfig& entry, TEnvironment environment) : TDVBHardware(entry, environment) {}
  // Closing here lets the base reach these overrides; once the base destructor runs, virtual calls
  // no longer dispatch to the fake.
  ~TFakeDevice() override { Close(); }

  // Results the test chooses.
  bool openResult = true;
  bool tuneResult = true;
  bool diseqcResult = true;

  // What happened.
  int opened = 0;
  int closed = 0;
  int started = 0;
  int stopped = 0;
  int pidUpdates = 0;
  int serviceChanges = 0;
  std::vector<channels::TTuningRecord> tunes;
  std::vector<bool> tuneDiSEqC;
  std::vector<TDiSEqCCommand> diseqc;

  bool OpenDevice() override {
    ++opened;
    return openResult;
  }
  void CloseDevice() override { ++closed; }
  bool StartStreaming() override {
    ++started;
    return true;
  }
  void StopStreaming() override { ++stopped; }
  bool Tune(const channels::TTuningRecord& t, bool sendDiSEqC) override {
    tunes.push_back(t);
    tuneDiSEqC.push_back(sendDiSEqC);
    if (sendDiSEqC) SendTuningDiSEqC(t);
    return tuneResult;
  }
  bool ChangeService(const channels::TTuningRecord&) override {
    ++serviceChanges;
    return true;
  }
  bool SendDiSEqC(const TDiSEqCCommand& c) override {
    diseqc.push_back(c);
    return diseqcResult;
  }
  bool UpdatePIDs() override {
    ++pidUpdates;
    return true;
  }

  using TDVBHardware::DispatchPackets;
  using TDVBHardware::NeedsDiSEqC;
  using TDVBHardware::RetuneLNB;
  using TDVBHardware::SendDiSEqCRepeated;
  using TDVBHardware::SendTuningDiSEqC;
};

// Makes TFakeDevices; an entry whose key is in failOpen fails to open.
class TFakeDeviceClass final : public TDeviceClass {
 public:
  explicit TFakeDeviceClass(uint8_t deviceType = kDeviceTypeBDA) : TDeviceClass(deviceType) {}

  std::vector<std::string> failOpen;
  std::vector<TDeviceConfig> scanResult;  // what ScanDevices finds
  // Raw pointers to devices the caller owns, valid only while each returned device lives; mutable
  // so the const CreateDevice can append.
  mutable std::vector<TFakeDevice*> created;

  std::unique_ptr<TDVBHardware> CreateDevice(const TDeviceConfig& entry,
                                             TDVBHardware::TEnvironment environment) const override {
    auto d = std::make_unique<TFakeDevice>(entry, environment);
    for (const auto& key : failOpen)
      if (key == entry.Key) d->openResult = false;
    created.push_back(d.get());
    return d;
  }
  void ScanDevices(std::vector<TDeviceConfig>& found) const override {
    for (const auto& e : scanResult) found.push_back(e);
  }
};

}  // namespace vantoro::hardware::test
