#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "network/RTSPResponse.h"

// Reads an RTSP answer head from fuzzer-made text: a parsed head has a
// status code of three digits and a body length within the cap.

VANTORO_FUZZ_TARGET(rtsp_response)(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto r = vantoro::network::ParseRTSPResponseHead(text);
  if (r) {
    if (r->code < 100 || r->code > 999) __builtin_trap();
    if (r->contentLength > vantoro::network::kMaxRTSPBody) __builtin_trap();
    (void)vantoro::network::TransportParameter(r->transport, "client_port");
  }
  return 0;
}
