// SSDP answers and announcements building the server list, device
// descriptions, and address classes.

#include <gtest/gtest.h>

#include <string>

#include "network/AdapterList.h"
#include "network/DeviceDescription.h"
#include "network/SSDP.h"

namespace {

using namespace vantoro::network;

// A search answer (HTTP 200) with the given location, USN prefix and cache-control value; the ST
// line carries the server device type the parser looks for.
std::string Answer(const std::string& location, const std::string& uuid, const std::string& maxAge = "max-age=1800") {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: " + maxAge + "\r\nLOCATION: " + location +
         "\r\nST: urn:ses-com:device:SatIPServer:1\r\nUSN: " + uuid +
         "::urn:ses-com:device:SatIPServer:1\r\nBOOTID.UPNP.ORG: 1\r\n\r\n";
}

// An announcement; `nts` chooses between alive and byebye.
std::string Notify(const std::string& location, const std::string& uuid, const char* nts = "ssdp:alive") {
  return std::string("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: ") +
         location + "\r\nNT: urn:ses-com:device:SatIPServer:1\r\nNTS: " + nts + "\r\nUSN: " + uuid +
         "::urn:ses-com:device:SatIPServer:1\r\n\r\n";
}

// The description fetcher counts its calls and returns a server with UDN uuid:abc for any
// location, so every message in these tests describes the same device.
class ServerListTest : public ::testing::Test {
 protected:
  ServerListTest()
      : builder_(adapters_, [this](const std::string& location, const std::string&) -> std::optional<TUPnPServer> {
          ++fetches_;
          TUPnPServer s;
          s.UDN = "uuid:abc";
          s.FriendlyName = "Dish " + location;
          return s;
        }) {
    adapters_.Assign({{"192.168.1.10", "255.255.255.0"}, {"127.0.0.1", "255.0.0.0"}});
  }
  TAdapterList adapters_;
  int fetches_ = 0;
  // Declared after adapters_ and fetches_, so it is constructed after both; members are
  // initialised in declaration order.
  TServerListBuilder builder_;
};

TEST_F(ServerListTest, LoopbackViewWinsOverTheOwnAddressWhicheverComesFirst) {
  // The last argument is the time in milliseconds; true means the server list changed.
  EXPECT_TRUE(builder_.Process(Answer("http://192.168.1.10:8080/d.xml", "uuid:abc"), "192.168.1.10", "192.168.1.10", 0));
  EXPECT_TRUE(builder_.Process(Answer("http://127.0.0.1:8080/d.xml", "uuid:abc"), "127.0.0.1", "127.0.0.1", 1));
  ASSERT_EQ(builder_.Servers().size(), 1u);
  EXPECT_EQ(builder_.Servers()[0].Address, "127.0.0.1");
  EXPECT_EQ(builder_.Servers()[0].NetClass, kNetLoopback);
  // And the own-address view coming later is ignored without a fetch.
  const int before = fetches_;
  // A view of a worse class than the stored loopback one is turned away before any fetch, as
  // fetches_ shows.
  EXPECT_FALSE(builder_.Process(Answer("http://192.168.1.10:8081/d.xml", "uuid:abc"), "192.168.1.10", "192.168.1.10", 2));
  EXPECT_EQ(fetches_, before);
  EXPECT_EQ(builder_.Servers().size(), 1u);
}

TEST_F(ServerListTest, SameSubnetReplacesAFartherView) {
  EXPECT_TRUE(builder_.Process(Answer("http://10.0.0.5/d.xml", "uuid:abc"), "10.0.0.5", "192.168.1.10", 0));
  EXPECT_EQ(builder_.Servers()[0].NetClass, kNetOther);
  EXPECT_TRUE(builder_.Process(Answer("http://192.168.1.20/d.xml", "uuid:abc"), "192.168.1.20", "192.168.1.10", 1));
  ASSERT_EQ(builder_.Servers().size(), 1u);
  EXPECT_EQ(builder_.Servers()[0].NetClass, kNetSameSubnet);
  EXPECT_FALSE(builder_.Process(Answer("http://10.0.0.6/d.xml", "uuid:abc"), "10.0.0.6", "192.168.1.10", 2));
  EXPECT_EQ(builder_.Servers().size(), 1u);
}

TEST_F(ServerListTest, ARepeatedAnnouncementOnlyRefreshes) {
  const std::string n = Notify("http://192.168.1.20/d.xml", "uuid:abc");
  EXPECT_TRUE(builder_.Process(n, "192.168.1.20", "192.168.1.10", 0));
  // The same announcement 1000 ms later changes no entry but moves LastSeen, with no second fetch.
  EXPECT_FALSE(builder_.Process(n, "192.168.1.20", "192.168.1.10", 1000));
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(builder_.Servers()[0].LastSeen, 1000u);
  // 1800 s after the last sighting it is still there, a moment later gone.
  EXPECT_FALSE(builder_.Expire(1000 + 1800 * 1000));
  // max-age 1800 s is 1800000 ms after LastSeen 1000: 1801000 keeps the server, 1801001 removes
  // it.
  EXPECT_TRUE(builder_.Expire(1000 + 1800 * 1000 + 1));
  EXPECT_TRUE(builder_.Servers().empty());
}

TEST_F(ServerListTest, ByebyeRemovesTheServer) {
  EXPECT_TRUE(builder_.Process(Notify("http://192.168.1.20/d.xml", "uuid:abc"), "192.168.1.20", "192.168.1.10", 0));
  // A byebye has no location; it removes the server only when it comes from the address the server
  // was seen at.
  EXPECT_FALSE(builder_.Process(Notify("", "uuid:abc", "ssdp:byebye"), "192.168.1.99", "192.168.1.10", 1))
      << "from another address";
  EXPECT_TRUE(builder_.Process(Notify("", "uuid:abc", "ssdp:byebye"), "192.168.1.20", "192.168.1.10", 1));
  EXPECT_TRUE(builder_.Servers().empty());
}

TEST(SSDPMessageTest, ValuesAndLifetimes) {
  const auto m = ParseSSDPMessage(Answer("http://1.2.3.4:8080/desc.xml", "uuid:X-1"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->location, "http://1.2.3.4:8080/desc.xml");
  EXPECT_EQ(m->usn, "uuid:X-1");
  EXPECT_EQ(m->maxAgeMs, 1800u * 1000);
  // Without a max-age value the lifetime is 1800 s.
  EXPECT_EQ(ParseSSDPMessage(Answer("http://a/", "uuid:1", "no-cache"))->maxAgeMs, 1800u * 1000);
  // 4294968 s is 4294968000 ms, just above 4294967295; that value gives kNeverExpires.
  EXPECT_EQ(ParseSSDPMessage(Answer("http://a/", "uuid:1", "max-age=4294968"))->maxAgeMs, kNeverExpires);
  EXPECT_EQ(ParseSSDPMessage(Answer("http://a/", "uuid:1", "max-age=60"))->maxAgeMs, 60000u);
  EXPECT_FALSE(ParseSSDPMessage("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n")) << "not a SAT>IP server";
  EXPECT_FALSE(ParseSSDPMessage(kSSDPSearchRequest)) << "a search is no answer";
  // Only the first 1023 bytes count.
  const std::string longOne = "HTTP/1.1 200 OK\r\nST: urn:ses-com:device:SatIPServer:1\r\nX-FILL: " +
                              std::string(1100, 'x') + "\r\nLOCATION: http://a/\r\n\r\n";
  // The 1100 fill bytes push the LOCATION line past byte 1023, so the message still parses but
  // without a location.
  const auto cut = ParseSSDPMessage(longOne);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->location, "");
}

TEST(DeviceDescriptionTest, FieldsOfTheFirstDevice) {
  const auto s = ParseDeviceDescription(
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major></specVersion>"
      "<device><deviceType>urn:ses-com:device:SatIPServer:1</deviceType><friendlyName>Dish &amp; Co</friendlyName>"
      "<manufacturer>Test</manufacturer><modelName>OctopusNet</modelName><UDN>uuid:abc</UDN>"
      "<presentationURL>http://x/</presentationURL><satip:X_SATIPCAP xmlns:satip=\"urn:ses-com:satip\">DVBS2-2"
      "</satip:X_SATIPCAP><satip:X_RTSPPort xmlns:satip=\"urn:ses-com:satip\">5554</satip:X_RTSPPort></device></root>");
  ASSERT_TRUE(s);
  // The &amp; entity is unescaped to a plain ampersand.
  EXPECT_EQ(s->FriendlyName, "Dish & Co");
  EXPECT_EQ(s->ModelName, "OctopusNet");
  EXPECT_EQ(s->UDN, "uuid:abc");
  // The RTSP port is read from the X_RTSPPort element.
  EXPECT_EQ(s->RTSPPort, 5554);
  // Without a port element the port is 554.
  EXPECT_EQ(ParseDeviceDescription("<root><device><UDN>u</UDN></device></root>")->RTSPPort, 554);
  // No device element or broken XML gives no result.
  EXPECT_FALSE(ParseDeviceDescription("<root><nodevice/></root>"));
  EXPECT_FALSE(ParseDeviceDescription("not xml <"));
  // A document type with entities is not expanded.
  const auto d = ParseDeviceDescription(
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">]><root><device><friendlyName>&a;</friendlyName></device></root>");
  // Parsing may fail or succeed here; if it succeeds, the entity's text must not appear in the
  // name.
  if (d) {
    EXPECT_EQ(d->FriendlyName.find("aaaaaaaaaa"), std::string::npos);
  }
}

TEST(AdapterListTest, AddressClasses) {
  TAdapterList list;
  list.Assign({{"192.168.1.10", "255.255.255.0"}, {"10.1.0.2", "255.255.0.0"}});
  EXPECT_EQ(list.AddressClass("127.0.0.5", ""), kNetLoopback);
  // The machine's own address is kNetOwnMachine.
  EXPECT_EQ(list.AddressClass("192.168.1.10", "0.0.0.0"), kNetOwnMachine);
  EXPECT_EQ(list.AddressClass("192.168.1.77", "192.168.1.10"), kNetSameSubnet);
  EXPECT_EQ(list.AddressClass("192.168.1.77", "10.1.0.2"), kNetOther);
  EXPECT_EQ(list.AddressClass("10.1.200.3", ""), kNetSameSubnet);
  EXPECT_EQ(list.AddressClass("8.8.8.8", ""), kNetOther);
  TAdapterList system;
  // Refresh reads the machine's actual interfaces.
  system.Refresh();
  EXPECT_TRUE(system.Contains("127.0.0.1")) << "the loopback interface is listed";
}

}  // namespace
