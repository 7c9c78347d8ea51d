// A network search: the NIT of a transponder announces another one, which
// the scan then tunes too; the delivery system descriptors in their BCD.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Sleeper.h"
#include "hardware/FileDevice.h"
#include "scan/ScanController.h"
#include "support/TempDir.h"
#include "ts/Crc32.h"
#include "ts/NetworkInformationSection.h"

namespace {

using namespace vantoro;
using Bytes = std::vector<uint8_t>;

const std::filesystem::path kData = std::filesystem::path(VANTORO_TEST_DATA_DIR) / "broadcast";

// A NIT actual section (network 0x0085, "Test Net") announcing the
// transport streams given as (TSID, delivery descriptor).
Bytes NITSection(const std::vector<std::pair<uint16_t, Bytes>>& streams) {
  Bytes network = {0x40, 8, 'T', 'e', 's', 't', ' ', 'N', 'e', 't'};
  Bytes loop;
  for (const auto& [tsid, descriptor] : streams) {
    loop.insert(loop.end(), {uint8_t(tsid >> 8), uint8_t(tsid), 0x00, 0x01, uint8_t(0xF0 | descriptor.size() >> 8),
                             uint8_t(descriptor.size())});
    loop.insert(loop.end(), descriptor.begin(), descriptor.end());
  }
  Bytes s = {0x40, 0, 0, 0x00, 0x85, 0xC1, 0x00, 0x00, uint8_t(0xF0 | network.size() >> 8), uint8_t(network.size())};
  s.insert(s.end(), network.begin(), network.end());
  s.insert(s.end(), {uint8_t(0xF0 | loop.size() >> 8), uint8_t(loop.size())});
  s.insert(s.end(), loop.begin(), loop.end());
  const size_t length = s.size() - 3 + 4;
  s[1] = uint8_t(0xF0 | length >> 8);
  s[2] = uint8_t(length);
  const uint32_t crc = ts::CRC32(s.data(), s.size());
  s.insert(s.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return s;
}

// 1.010 GHz horizontal at 19.2 E, DVB-S2 8PSK, 27.5 MSym/s, FEC 3/4, in the
// descriptor's BCD.
const Bytes kSatellite1010 = {0x43, 11, 0x00, 0x10, 0x10, 0x00, 0x01, 0x92, 0x86, 0x02, 0x75, 0x00, 0x03};

TEST(NetworkSearch, DeliveryDescriptorsInTheirBCD) {
  const auto sat = ts::DecodeDeliverySystem(kSatellite1010[0], std::span(kSatellite1010).subspan(2));
  ASSERT_TRUE(sat);
  EXPECT_EQ(sat->kind, ts::TDeliverySystem::kSatellite);
  EXPECT_EQ(sat->frequency, 1010u);
  EXPECT_EQ(sat->orbital_position, 192);
  EXPECT_EQ(sat->polarization, 0);
  EXPECT_TRUE(sat->second_generation);
  EXPECT_EQ(sat->modulation, 2);
  EXPECT_EQ(sat->symbol_rate, 27500u);
  EXPECT_EQ(sat->FEC_inner, 3);
  // Cable 346 MHz, 256-QAM, 6.9 MSym/s; terrestrial 474 MHz, 8 MHz.
  const Bytes cable = {0x03, 0x46, 0x00, 0x00, 0xFF, 0xF2, 0x05, 0x00, 0x69, 0x00, 0x0F};
  const auto c = ts::DecodeDeliverySystem(0x44, cable);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->frequency, 346000u);
  EXPECT_EQ(c->modulation, 5);
  EXPECT_EQ(c->symbol_rate, 6900u);
  const Bytes terrestrial = {0x02, 0xD3, 0x44, 0x40, 0x1F, 0, 0, 0, 0xFF, 0xFF, 0xFF};  // 47 400 000 x 10 Hz
  const auto t = ts::DecodeDeliverySystem(0x5A, terrestrial);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->frequency, 474000u);
  EXPECT_EQ(t->bandwidth_kHz, 8000u);
  EXPECT_FALSE(ts::DecodeDeliverySystem(0x43, std::span(kSatellite1010).subspan(2, 5)));

  const Bytes section = NITSection({{1, kSatellite1010}});
  const ts::TNetworkInformationSection nit(0x10, section);
  ASSERT_TRUE(nit.Valid());
  EXPECT_EQ(nit.network_id(), 0x85);
  EXPECT_EQ(nit.NetworkName(), "Test Net");
  ASSERT_EQ(nit.TransportStreams().size(), 1u);
  EXPECT_EQ(nit.TransportStreams()[0].delivery->frequency, 1010u);
}

TEST(NetworkSearch, AnnouncedTranspondersAreScannedToo) {
  test::TempDir dir;
  // test-108's tables and a NIT announcing 1010 MHz, where test-026 plays
  // (frequencies within 2 MHz would count as the same transponder).
  std::string stream = test::ReadText(kData / "test-108-psi.ts");
  const Bytes section = NITSection({{1, kSatellite1010}, {18432, {0x43, 11, 0x00, 0x10, 0x00, 0x00, 0x01, 0x92, 0x06,
                                                                  0x02, 0x75, 0x00, 0x03}}});
  Bytes packet(188, 0xFF);
  packet[0] = 0x47;
  packet[1] = 0x40;
  packet[2] = 0x10;
  packet[3] = 0x10;
  packet[4] = 0x00;
  std::copy(section.begin(), section.end(), packet.begin() + 5);
  stream.append(reinterpret_cast<const char*>(packet.data()), packet.size());
  test::WriteText(dir / "with-nit.ts", stream);
  test::WriteText(dir / hardware::kFileDeviceMapFile,
                  "1000;with-nit.ts\r\n1010;" + (kData / "test-026.ts").string() + "\r\n");
  hardware::TFileDeviceClass deviceClass(dir.path());
  hardware::TDeviceConfig entry;
  deviceClass.InitEntry(entry);
  auto device = deviceClass.CreateDevice(entry, {});
  ASSERT_TRUE(device->Open());
  core::SystemSleeper sleeper;
  scan::TScanRequest request;
  request.Add(scan::TuningForFrequency(channels::kSatellite, 1000));
  request.NetworkSearch = true;
  const auto results = scan::TScanController(*device, sleeper).Run(request, nullptr);
  ASSERT_EQ(results.size(), 2u);  // the NIT's own transponder is not scanned twice
  EXPECT_EQ(results[0].Outcome, scan::ScanOutcome::Complete);
  EXPECT_EQ(results[0].NetworkName, "Test Net");
  EXPECT_EQ(results[0].NetworkID, 0x85);
  EXPECT_EQ(results[1].Tuning.Frequency, 1010u);
  EXPECT_EQ(results[1].Tuning.SatModulation & 0x07, 0x06);  // DVB-S2 8PSK from the descriptor
  EXPECT_EQ(results[1].Tuning.LNB, 9750);
  ASSERT_EQ(results[1].Entries.size(), 1u);
  EXPECT_EQ(results[1].Entries[0].ServiceName, "France 2");

  // Without a network search only the given transponder is scanned.
  request.NetworkSearch = false;
  EXPECT_EQ(scan::TScanController(*device, sleeper).Run(request, nullptr).size(), 1u);
}

}  // namespace
