// Service names straight from the broadcast: the SDT sections of the captures
// assembled by the section layer, their names decoded by the text decoders.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "si/CharUtils.h"
#include "support/TempDir.h"
#include "ts/SDTSection.h"

namespace {

using namespace vantoro;

// Only packets on this PID reach the section assembler.
constexpr uint16_t kSDTPID = 0x11;

// service_id → (provider, name) of the actual transport stream.
std::map<uint16_t, std::pair<std::string, std::string>> ServiceNames(const std::string& capture) {
  // Reads the whole capture into memory; packets are then taken from it in place.
  const std::string data = test::ReadText(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/" + capture);
  std::map<uint16_t, std::pair<std::string, std::string>> names;
  ts::TSDTSection sdt(false);
  // The handler runs on each completed section and walks its service loop. A later section for the
  // same service_id overwrites the earlier names, and services without a service descriptor are
  // left out of the map.
  sdt.SetSectionHandler([&](ts::TSISection&) {
    auto loop = sdt.Services();
    for (ts::TSDTService sv; loop.Next(sv);) {
      if (const auto d = ts::TSDTSection::ServiceDescriptorOf(sv.descriptors))
        names[sv.service_id] = {si::DecodeDvbName(d->service_provider_name), si::DecodeDvbName(d->service_name)};
    }
    return false;
  });
  // Steps in whole 188-byte packets and stops before a trailing partial one. No sync byte is
  // checked, so the capture must start on a packet boundary.
  for (size_t i = 0; i + 188 <= data.size(); i += 188) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + i);
    // The PID is the low five bits of byte 1 followed by byte 2, e.g. p[1] = 0x40, p[2] = 0x11
    // gives 0x11; << binds tighter than |, so no extra brackets are needed.
    if (((p[1] & 0x1F) << 8 | p[2]) == kSDTPID) sdt.PushPacket({p, 188});
  }
  return names;
}

using Names = std::map<uint16_t, std::pair<std::string, std::string>>;

// Comparing whole maps checks that every expected service is found and that no extra one appears;
// an empty provider means that field decoded to nothing.
TEST(CaptureServiceNamesTest, AsTheBroadcasterWroteThem) {
  EXPECT_EQ(ServiceNames("test-108-psi.ts"),
            (Names{{3401, {"Rai", "Rai 1"}},
                   {3402, {"Rai", "Rai 2"}},
                   {3403, {"Rai", "Rai 3 TGR Emilia Romagna"}},
                   {3404, {"Rai", "Rai Radio1"}},
                   {3405, {"Rai", "Rai Radio2"}},
                   {3406, {"Rai", "Rai Radio3"}},
                   {3410, {"Rai", "Test HEVC main10"}},
                   {3411, {"Rai", "Rai News 24"}}}));
  EXPECT_EQ(ServiceNames("test-018-psi.ts"),
            (Names{{1, {"Mediaset", "Italia 1"}},
                   {2, {"Mediaset", "Canale 5"}},
                   {3, {"Mediaset", "Rete 4"}},
                   {4, {"Mediaset", "Iris"}},
                   {6, {"Mediaset", "Boing"}},
                   {7, {"Mediaset", "La 5"}},
                   {8, {"Mediaset", "TgCom24"}},
                   {9, {"Mediaset", "Mediaset EXTRA"}},
                   {10, {"Mediaset", "Mediaset ITALIA DUE"}},
                   {12, {"Mediaset", "Topcrime"}},
                   {13, {"", "Cartoonito"}},
                   {71, {"", "LA7"}},
                   {72, {"", "LA7d"}},
                   {101, {"", "Radio R101"}},
                   {102, {"", "Radio Monte Carlo"}},
                   {103, {"", "Radio Monte Carlo 2"}},
                   {104, {"", "Virgin radio"}},
                   {105, {"", "Radio 105"}},
                   {805, {"Mediaset", "Mediaset On Demand"}},
                   {899, {"", "Infinity"}}}));
}

}  // namespace
