#include <string>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "network/SSDP.h"

// Feeds fuzzer-made datagrams (split at NUL bytes) to the server list as if
// they came from a few senders: the list never holds two entries with the
// same location, and every entry has a class 0..3.

VANTORO_FUZZ_TARGET(ssdp_message)(const uint8_t* data, size_t size) {
  using namespace vantoro::network;
  TAdapterList adapters;
  adapters.Assign({{"192.168.1.10", "255.255.255.0"}});
  TServerListBuilder builder(adapters, [](const std::string& location, const std::string&) {
    TUPnPServer s;
    s.UDN = location.substr(0, 8);
    return std::optional<TUPnPServer>(s);
  });
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const char* senders[] = {"127.0.0.1", "192.168.1.10", "192.168.1.20", "10.0.0.1"};
  size_t start = 0;
  for (uint64_t i = 0; start <= all.size(); ++i) {
    const size_t end = std::min(all.find('\0', start), all.size());
    builder.Process(all.substr(start, end - start), senders[i % 4], "192.168.1.10", i * 1000);
    start = end + 1;
  }
  builder.Expire(UINT64_MAX / 2);
  const auto& list = builder.Servers();
  for (size_t a = 0; a < list.size(); ++a) {
    if (list[a].NetClass < 0 || list[a].NetClass > 3) __builtin_trap();
    for (size_t b = a + 1; b < list.size(); ++b)
      if (list[a].Location == list[b].Location) __builtin_trap();
  }
  return 0;
}
