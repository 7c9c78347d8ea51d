// M3U playlists of IPTV channels and the multicast addresses of IPTV tunings.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string_view>

#include "network/IPTVStream.h"
#include "network/M3UPlaylist.h"

namespace {

using namespace vantoro::network;
using namespace std::string_view_literals;

TEST(M3UPlaylistTest, NamesGroupsAndAddresses) {
  const auto p = ParseM3U(
      "\xEF\xBB\xBF#EXTM3U x-tvg-url=\"http://e/epg.xml\"\r\n"
      "#EXTINF:-1 tvg-id=\"a\" group-title=\"News, World\",Das Erste HD\r\n"
      "udp://@239.0.0.1:1234\r\n"
      "\r\n#EXTVLCOPT:network-caching=1000\n"
      "#EXTINF:0,Arte\nrtp://10.1.2.3@232.4.5.6:5000/\n"
      "#EXTINF:-1,Unicast\nudp://10.0.0.1:1234\n"
      "#EXTINF:-1,No port\nudp://@239.0.0.1\n"
      "udp://@239.9.9.9:9\n"
      "#EXTINF:-1,\xD2\xC7\nrtp://@239.9.9.8:9/\xD2\xC7\n"
      "udp://@239.0.0.1\0\xFE:1234\n"sv);
  ASSERT_TRUE(p);
  // Four addresses are kept: the two titled multicast lines and the two untitled ones. The unicast
  // line, the one without a port and the one with a NUL are skipped.
  ASSERT_EQ(p->entries.size(), 4u);
  EXPECT_EQ(p->entries[0].name, "Das Erste HD");
  EXPECT_EQ(p->entries[0].group, "News, World");
  const TMulticastAddress a = MulticastAddressOf(p->entries[0].tuning);
  EXPECT_EQ(IPv4Text(a.group), "239.0.0.1");
  EXPECT_EQ(a.port, 1234);
  EXPECT_FALSE(a.SourceSpecific());
  EXPECT_EQ(p->entries[0].tuning.TunerType, vantoro::channels::kIPTV);
  EXPECT_EQ(p->entries[0].tuning.Frequency, 0xEF000001u);
  const TMulticastAddress b = MulticastAddressOf(p->entries[1].tuning);
  EXPECT_EQ(IPv4Text(b.group), "232.4.5.6");
  EXPECT_EQ(IPv4Text(b.source), "10.1.2.3");
  EXPECT_EQ(p->entries[1].name, "Arte");
  // A line without its own title is named after its address.
  EXPECT_EQ(p->entries[2].name, "udp://@239.9.9.9:9");
  // So is one whose title is not UTF-8, without the bytes of its path.
  EXPECT_EQ(p->entries[3].name, "rtp://@239.9.9.8:9");
  // An address with a NUL inside is not taken for the part before it.
  ASSERT_EQ(p->skipped.size(), 3u);
  EXPECT_NE(p->skipped[0].find("line 9: not a udp"), std::string::npos) << p->skipped[0];
  EXPECT_EQ(vantoro::channels::FrequencyText(p->entries[1].tuning), "udp://10.1.2.3@232.4.5.6:5000");
}

TEST(M3UPlaylistTest, ServiceOfAMulticastCarryingSeveral) {
  const auto p = ParseM3U(
      "#EXTM3U\n"
      "#EXTINF:-1,One\n#EXTVLCOPT:program=3401\nudp://@239.0.0.1:1234\n"
      "#EXTINF:-1,Two\n#EXTVLCOPT:program=3402\nudp://@239.0.0.1:1234\n"
      "#EXTINF:-1,Whole\nudp://@239.0.0.1:1234\n"
      "#EXTINF:-1,Bad\n#EXTVLCOPT:program=70000\nudp://@239.0.0.2:1234\n");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->entries.size(), 4u);
  // Three entries share one multicast address here. Each keeps the service number from the program
  // option above it.
  EXPECT_EQ(p->entries[0].tuning.SID, 3401);
  EXPECT_EQ(p->entries[1].tuning.SID, 3402);
  // The option belongs to its own entry only.
  EXPECT_EQ(p->entries[2].tuning.SID, 0);
  // A program number above 65535 is reported, yet its entry is still kept, with SID 0.
  EXPECT_EQ(p->entries[3].tuning.SID, 0);
  ASSERT_EQ(p->skipped.size(), 1u);
  EXPECT_NE(p->skipped[0].find("line 11: not a service number"), std::string::npos) << p->skipped[0];
}

TEST(M3UPlaylistTest, NotAPlaylist) {
  EXPECT_FALSE(ParseM3U(""));
  EXPECT_FALSE(ParseM3U("udp://@239.0.0.1:1234\n"));
  // A header alone is a valid playlist with no entries, unlike empty input or an address without
  // the header.
  const auto empty = ParseM3U("#EXTM3U\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
}

TEST(M3UPlaylistTest, Addresses) {
  EXPECT_TRUE(IPTVTuningFromURL("UDP://@239.255.0.1:65535"));
  // Rejected: port 0 or above 65535, a group outside multicast, a source that is not an IPv4
  // address, an http scheme, a port with trailing text, and a single slash after the scheme.
  for (const char* bad : {"udp://@239.0.0.1:0", "udp://@239.0.0.1:70000", "udp://@192.168.0.1:1234",
                          "udp://x@239.0.0.1:1234", "http://239.0.0.1:80", "udp://@239.0.0.1:12a", "udp:/239.0.0.1:1"})
    EXPECT_FALSE(IPTVTuningFromURL(bad)) << bad;
}

}  // namespace
