// The device base: PID filters, the data path, tuning and PAT counting.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeDevice.h"
#include "hardware/DeviceOwner.h"
#include "ts/Crc32.h"

namespace {

using namespace vantoro::hardware;
using vantoro::channels::TTuningRecord;
using test::TFakeDevice;
using Bytes = std::vector<uint8_t>;

// Builds a 188-byte packet with sync byte 0x47, the PID in bytes 1 and 2, and byte 3 set to
// payload only (0x10) plus the continuity counter. The rest is 0xFF. The PID is not masked, so
// callers pass values below 8192.
Bytes Packet(uint16_t pid, uint8_t cc = 0) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x10 | (cc & 0x0F));
  return p;
}

// Records the calls it gets as (name, PID).
struct Recorder : IPacketHandler {
  explicit Recorder(std::vector<std::string>* log = nullptr, std::string name = {}) : log(log), name(std::move(name)) {}
  // Counts every call, logs the name when a log was given, then runs the optional action, which
  // tests use to change filters from inside a call.
  void OnPacket(const uint8_t* p, uintptr_t) override {
    ++calls;
    if (log) log->push_back(name);
    if (action) action(p);
  }
  std::vector<std::string>* log;
  std::string name;
  int calls = 0;
  std::function<void(const uint8_t*)> action;
};

// SetTuner refuses a record whose TunerType differs from this value.
TDeviceConfig Config(uint8_t tunerType = 1) {
  TDeviceConfig e;
  e.Name = "fake";
  e.TunerType = tunerType;
  return e;
}

// Whole packets, as an aligned source hands them over.
void Feed(TFakeDevice& d, const Bytes& bytes) { d.DispatchPackets(bytes.data(), bytes.size() / 188); }

// Registering the same handler, PID and context twice keeps a single node with a count. A packet
// reaches the handler once, and the filter only goes away after the second removal.
TEST(DVBHardwareTest, SameHandlerTwiceIsCountedTwice) {
  TFakeDevice d(Config(), {});
  Recorder r;
  EXPECT_TRUE(d.AddPIDFilter(0x100, 0, &r, 1));
  EXPECT_TRUE(d.AddPIDFilter(0x100, 0, &r, 1));
  Feed(d, Packet(0x100));
  EXPECT_EQ(r.calls, 1);  // one node
  EXPECT_TRUE(d.DelPIDFilter(0x100, &r, 1));
  Feed(d, Packet(0x100));
  EXPECT_EQ(r.calls, 2);  // still there
  EXPECT_TRUE(d.DelPIDFilter(0x100, &r, 1));
  Feed(d, Packet(0x100));
  EXPECT_EQ(r.calls, 2);
  // After the last removal the PID leaves the filtered set, and a further removal fails.
  EXPECT_TRUE(d.FilteredPIDs().empty());
  EXPECT_FALSE(d.DelPIDFilter(0x100, &r, 1));
}

// Higher priority is called first, and handlers with equal priority run in the order they were
// added.
TEST(DVBHardwareTest, PriorityOrderAndAllPIDs) {
  TFakeDevice d(Config(), {});
  std::vector<std::string> order;
  Recorder low(&order, "low"), first(&order, "first"), second(&order, "second");
  d.AddPIDFilter(0x200, 0, &low, 0);
  d.AddPIDFilter(0x200, 1, &first, 0);
  d.AddPIDFilter(0x200, 1, &second, 0);
  Feed(d, Packet(0x200));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "low"}));

  // A registration on PID 8191 itself is only removed by the all-PIDs
  // removal or by clearing.
  Recorder stuffing;
  d.AddPIDFilter(kAllPIDs, 0, &stuffing, 0);
  d.AddPIDFilter(0x300, 0, &stuffing, 0);
  // Removing with kAllPIDs also drops this handler's registration on 0x300, leaving only the other
  // handlers' PID 0x200.
  EXPECT_TRUE(d.DelPIDFilter(kAllPIDs, &stuffing, 0));
  EXPECT_EQ(d.FilteredPIDs(), (std::vector<uint16_t>{0x200}));
  d.AddPIDFilter(kAllPIDs, 0, &stuffing, 0);
  // ClearPids also removes the all-PIDs registration.
  d.ClearPids();
  EXPECT_TRUE(d.FilteredPIDs().empty());
}

TEST(DVBHardwareTest, RefusedFilters) {
  TDeviceConfig e = Config();
  e.MaxPIDs = 2;
  TFakeDevice d(e, {});
  Recorder r;
  // 8192 is outside the 13-bit PID range, and a null handler is refused. With MaxPIDs 2, a third
  // distinct PID fails, but a new registration on an already filtered PID does not count against
  // the limit.
  EXPECT_FALSE(d.AddPIDFilter(8192, 0, &r, 0));
  EXPECT_FALSE(d.AddPIDFilter(0x10, 0, nullptr, 0));
  EXPECT_FALSE(d.DelPIDFilter(8192, &r, 0));
  EXPECT_TRUE(d.AddPIDFilter(0x10, 0, &r, 0));
  EXPECT_TRUE(d.AddPIDFilter(0x11, 0, &r, 0));
  EXPECT_FALSE(d.AddPIDFilter(0x12, 0, &r, 0));  // a third PID
  EXPECT_TRUE(d.AddPIDFilter(0x11, 0, &r, 1));   // another handler on a filtered PID
}

// pidUpdates counts pushes of the PID set. A change outside a batch pushes once, a
// BeginUpdate/EndUpdate batch pushes once at its end, and a change that keeps the same PIDs pushes
// nothing.
TEST(DVBHardwareTest, UpdatesArePushedOncePerBatch) {
  TFakeDevice d(Config(), {});
  Recorder r;
  d.AddPIDFilter(0x10, 0, &r, 0);
  EXPECT_EQ(d.pidUpdates, 1);
  d.BeginUpdate();
  d.AddPIDFilter(0x11, 0, &r, 0);
  d.AddPIDFilter(0x12, 0, &r, 0);
  d.DelPIDFilter(0x10, &r, 0);
  EXPECT_EQ(d.pidUpdates, 1);
  d.EndUpdate();
  EXPECT_EQ(d.pidUpdates, 2);
  d.AddPIDFilter(0x11, 0, &r, 5);  // the PID set did not change
  EXPECT_EQ(d.pidUpdates, 2);
  // An EndUpdate without a matching BeginUpdate keeps the depth at zero, so the next change is
  // pushed immediately.
  d.EndUpdate();  // never below zero
  d.AddPIDFilter(0x13, 0, &r, 0);
  EXPECT_EQ(d.pidUpdates, 3);
}

// Trace: the first 0x100 packet calls "once" (priority 3), which removes itself. "adder" (2) then
// removes "victim" before it is reached and adds 0x101, so the next packet in the same block
// already reaches "added". The last packet on 0x100 finds only "adder".
TEST(DVBHardwareTest, HandlersChangeFiltersWhileCalled) {
  TFakeDevice d(Config(), {});
  std::vector<std::string> order;
  Recorder once(&order, "once"), victim(&order, "victim"), adder(&order, "adder"), added(&order, "added");
  once.action = [&](const uint8_t*) { d.DelPIDFilter(0x100, &once, 0); };
  adder.action = [&](const uint8_t*) {
    d.DelPIDFilter(0x100, &victim, 0);  // a node after this one
    d.AddPIDFilter(0x101, 0, &added, 0);
  };
  d.AddPIDFilter(0x100, 3, &once, 0);
  d.AddPIDFilter(0x100, 2, &adder, 0);
  d.AddPIDFilter(0x100, 1, &victim, 0);
  Bytes two = Packet(0x100);
  const Bytes next = Packet(0x101);
  two.insert(two.end(), next.begin(), next.end());
  Feed(d, two);
  Feed(d, Packet(0x100));
  EXPECT_EQ(order, (std::vector<std::string>{"once", "adder", "added", "adder"}));
}

// At most ten receivers are accepted and duplicates are refused. Each receiver gets every packet
// in full, whatever its PID, and a removed one gets nothing.
TEST(DVBHardwareTest, StreamReceivers) {
  struct Counter : IStreamReceiver {
    void OnStreamPacket(const uint8_t*, size_t size) override { bytes += size; }
    size_t bytes = 0;
  };
  TFakeDevice d(Config(), {});
  std::vector<Counter> receivers(11);
  for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(d.AddStreamReceiver(&receivers[i]));
  EXPECT_FALSE(d.AddStreamReceiver(&receivers[10]));
  EXPECT_TRUE(d.RemoveStreamReceiver(&receivers[3]));
  EXPECT_FALSE(d.RemoveStreamReceiver(&receivers[3]));
  EXPECT_FALSE(d.AddStreamReceiver(&receivers[0]));  // already there
  Feed(d, Packet(0x555));
  EXPECT_EQ(receivers[0].bytes, 188u);
  EXPECT_EQ(receivers[3].bytes, 0u);
}

// A PAT section in one packet.
Bytes PATPacket(uint8_t cc, uint16_t tsid, uint8_t version, bool current = true) {
  // One program entry, ending in a big-endian CRC32 over all preceding bytes. The length 13 counts
  // the 9 bytes after the length field plus the 4 CRC bytes.
  Bytes s = {0x00, 0xB0, 13, static_cast<uint8_t>(tsid >> 8), static_cast<uint8_t>(tsid),
             static_cast<uint8_t>(0xC0 | (version << 1) | (current ? 1 : 0)), 0, 0, 0, 1, 0xE1, 0x00};
  const uint32_t crc = vantoro::ts::CRC32(s.data(), s.size());
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
  Bytes p = Packet(0, cc);
  // Sets payload_unit_start; byte 4 is a zero pointer field, so the section begins at byte 5.
  p[1] |= 0x40;
  p[4] = 0;
  std::copy(s.begin(), s.end(), p.begin() + 5);
  return p;
}

TEST(DVBHardwareTest, PATCountAndData) {
  TFakeDevice d(Config(), {});
  ASSERT_TRUE(d.Open());
  EXPECT_FALSE(d.HasData());
  Feed(d, PATPacket(0, 1, 0));
  EXPECT_EQ(d.PATCount(), 1);
  EXPECT_TRUE(d.HasData());
  // Only a new current section is counted; repeating the same version is not, and neither is a
  // section with current_next cleared.
  Feed(d, PATPacket(1, 1, 0));  // the same section again
  EXPECT_EQ(d.PATCount(), 1);
  Feed(d, PATPacket(2, 1, 1, false));  // not current
  EXPECT_EQ(d.PATCount(), 1);
  Feed(d, PATPacket(3, 1, 1));
  EXPECT_EQ(d.PATCount(), 2);

  // A tune to another transponder starts counting again.
  TTuningRecord t;
  t.TunerType = 1;
  t.Frequency = 11000;
  // Succeeds because Open was called above.
  ASSERT_TRUE(d.SetTuner(t, true));
  EXPECT_EQ(d.PATCount(), 0);
  EXPECT_FALSE(d.HasData());
}

// Only the frequency and the DiSEqC value vary between the satellite records built here.
TTuningRecord Sat(uint32_t frequency, uint8_t diseqc = 3) {
  TTuningRecord t;
  t.TunerType = 1;
  t.Frequency = frequency;
  t.Symbolrate = 27500;
  t.LNB = 10600;
  t.Polarity = 1;
  t.LNBSelection = 1;
  t.DiseqC = diseqc;
  return t;
}

TEST(DVBHardwareTest, TuningRules) {
  TFakeDevice d(Config(), {});
  // Both refusals happen before anything reaches the device, which the empty tunes list confirms.
  EXPECT_FALSE(d.SetTuner(Sat(11000), true));  // closed
  ASSERT_TRUE(d.Open());
  TTuningRecord cable = Sat(346000);
  cable.TunerType = 0;
  EXPECT_FALSE(d.SetTuner(cable, true));  // another tuner type
  EXPECT_TRUE(d.tunes.empty());

  // A failed tune is not a tuned transponder: the next try sends the switch again.
  d.tuneResult = false;
  EXPECT_FALSE(d.SetTuner(Sat(11000), true));
  EXPECT_FALSE(d.IsTunedTo(Sat(11000)));
  d.tuneResult = true;
  EXPECT_TRUE(d.SetTuner(Sat(11000), true));
  // tuneDiSEqC records for each tune whether DiSEqC was sent; the retry after the failure sends it
  // again.
  ASSERT_EQ(d.tuneDiSEqC.size(), 2u);
  EXPECT_TRUE(d.tuneDiSEqC[1]);
  EXPECT_TRUE(d.IsTunedTo(Sat(11000)));
  // Same switch position: no DiSEqC; another polarisation on a type 3 switch: again.
  EXPECT_TRUE(d.SetTuner(Sat(11100), true));
  EXPECT_FALSE(d.tuneDiSEqC.back());
  TTuningRecord vertical = Sat(11100);
  vertical.Polarity = 0;
  EXPECT_TRUE(d.SetTuner(vertical, true));
  EXPECT_TRUE(d.tuneDiSEqC.back());

  // With a recording on the transponder a zap changes only the service.
  TDeviceOwner recorder("rec", kOwnerRecording);
  // While a recording owner is attached, a record that differs only in SID changes the service
  // without tuning. After detaching, the same record tunes again.
  d.AttachOwner(&recorder);
  TTuningRecord otherService = vertical;
  otherService.SID = 77;
  const size_t tunes = d.tunes.size();
  EXPECT_TRUE(d.SetTuner(otherService, true));
  EXPECT_EQ(d.tunes.size(), tunes);
  EXPECT_EQ(d.serviceChanges, 1);
  d.DetachOwner(&recorder);
  EXPECT_TRUE(d.SetTuner(otherService, true));
  EXPECT_EQ(d.tunes.size(), tunes + 1);
}

TEST(DVBHardwareTest, UnicableTuneAndLNB) {
  TDeviceConfig e = Config();
  // Setting a slot and its frequency makes the device Unicable, which forces the LNBOff option.
  e.SlotFrequency = 1210;
  e.Slot = 0;
  TFakeDevice d(e, {});
  EXPECT_TRUE(d.HasOption(THardwareOption::LNBOff));  // forced for Unicable
  ASSERT_TRUE(d.Open());
  TTuningRecord t = Sat(11778, 0);
  ASSERT_TRUE(d.SetTuner(t, true));
  // The tuner is first parked on polarisation 0, then tuned with the band's command.
  ASSERT_EQ(d.tunes.size(), 2u);
  EXPECT_EQ(d.tunes[0].Polarity, 0);
  EXPECT_EQ(d.tunes[1].Frequency, 10960u);
  EXPECT_EQ(d.tunes[1].DiSEqCValue, 0x04F7);
  ASSERT_FALSE(d.diseqc.empty());
  // The second tune's DiSEqCValue 0x04F7 reappears as the last two bytes of the final DiSEqC
  // command.
  EXPECT_EQ(d.diseqc.back(), TDiSEqCCommand::Make(0x12, {0xE0, 0x10, 0x5A, 0x04, 0xF7}));

  // A frequency the band cannot carry fails instead of tuning elsewhere.
  TDeviceConfig far = e;
  far.SlotFrequency = 5000;
  TFakeDevice d2(far, {});
  ASSERT_TRUE(d2.Open());
  // With a slot frequency of 5000, SetTuner fails and not even the parking tune is sent.
  EXPECT_FALSE(d2.SetTuner(t, true));
  EXPECT_TRUE(d2.tunes.empty());
}

TEST(DVBHardwareTest, RetuneLNBOfANeverTunedDevice) {
  TFakeDevice d(Config(), {});
  // A device that was never opened or tuned still sends one tune with the default values checked
  // below. A device of tuner type 0 refuses the call.
  ASSERT_TRUE(d.RetuneLNB(0));
  ASSERT_EQ(d.tunes.size(), 1u);
  EXPECT_EQ(d.tunes[0].Frequency, 11568u);
  EXPECT_EQ(d.tunes[0].Symbolrate, 22000);
  EXPECT_EQ(d.tunes[0].LNB, 9750);
  EXPECT_EQ(d.tunes[0].Polarity, 0);
  TFakeDevice cable(Config(0), {});
  EXPECT_FALSE(cable.RetuneLNB(0));
}

// Filters added and removed on one thread while another pushes packets: a
// handler removed from outside is never called once the removal returned.
// Each round waits until every handler has been called, so the removals
// always meet packets in flight.
TEST(DVBHardwareTest, FiltersChangeWhilePacketsFlow) {
  TFakeDevice d(Config(), {});
  struct Guarded : IPacketHandler {
    void OnPacket(const uint8_t*, uintptr_t) override {
      // Any call after removed was set counts as late.
      if (removed.load()) lateCalls.fetch_add(1);
      // Only the first call of a round notifies, and it does so under the mutex, so the waiter
      // cannot miss the wakeup between checking its predicate and sleeping.
      if (calls.fetch_add(1) == 0) {
        std::lock_guard lock(*mutex);
        called->notify_all();
      }
    }
    std::atomic<bool> removed{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    std::mutex* mutex = nullptr;
    std::condition_variable* called = nullptr;
  };
  std::mutex mutex;
  std::condition_variable called;
  std::vector<Guarded> handlers(8);
  for (auto& h : handlers) {
    h.mutex = &mutex;
    h.called = &called;
  }
  Bytes block;
  // 64 packets cycling over PIDs 0x100 to 0x107, so each handler's PID occurs eight times per
  // block.
  for (int i = 0; i < 64; ++i) {
    const Bytes p = Packet(static_cast<uint16_t>(0x100 + i % 8));
    block.insert(block.end(), p.begin(), p.end());
  }
  std::atomic<bool> done{false};
  std::thread data([&] {
    while (!done) d.ProcessData(block.data(), block.size());
  });
  for (int round = 0; round < 50 && !HasFailure(); ++round) {
    for (size_t i = 0; i < handlers.size(); ++i) {
      // Flags are reset before the filter is added, so this round's calls are not counted as late.
      handlers[i].removed = false;
      handlers[i].calls = 0;
      // The context is i, and priorities i % 3 give three levels, so nodes of different priorities
      // are unlinked while packets flow.
      d.AddPIDFilter(static_cast<uint16_t>(0x100 + i), static_cast<uint8_t>(i % 3), &handlers[i], i);
    }
    {
      std::unique_lock lock(mutex);
      // The ten-second limit turns a hang into a failed round instead of a blocked test.
      const bool all = called.wait_for(lock, std::chrono::seconds(10), [&] {
        return std::all_of(handlers.begin(), handlers.end(), [](const Guarded& h) { return h.calls.load() > 0; });
      });
      EXPECT_TRUE(all) << "round " << round;
      if (!all) break;
    }
    for (size_t i = 0; i < handlers.size(); ++i) {
      d.DelPIDFilter(static_cast<uint16_t>(0x100 + i), &handlers[i], i);
      // removed is set only after DelPIDFilter has returned, so any later call shows the handler
      // was still reached after its removal.
      handlers[i].removed = true;
    }
  }
  done = true;
  // Joining first means no call can still be running while lateCalls is read.
  data.join();
  for (const auto& h : handlers) EXPECT_EQ(h.lateCalls.load(), 0);
}

}  // namespace
