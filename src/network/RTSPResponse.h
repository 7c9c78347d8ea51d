#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The head of an RTSP response: "RTSP/1.0 200 OK" and its header lines, of
// which the client uses CSeq, Session (with ";timeout="), Public,
// Transport, com.ses.streamID, Server and Content-Length.

namespace vantoro::network {

inline constexpr size_t kMaxRTSPHead = 16 * 1024;
inline constexpr size_t kMaxRTSPBody = 64 * 1024;

struct TRTSPResponse {
  int code = 0;
  std::string reason;
  std::optional<int> cseq;
  std::string session;
  std::optional<int> timeout;  // seconds, from the Session header
  std::string publicMethods;
  std::string transport;
  std::string streamID;
  std::string server;
  size_t contentLength = 0;
  std::string headerText;  // the status and header lines, for the log
  std::string body;
};

// Reads a head (the text before the empty line). Empty lines before the
// status line are skipped; none when there is no "RTSP/x.y NNN" status line
// or a header line is malformed beyond use (a Content-Length that is not a
// number or larger than kMaxRTSPBody).
std::optional<TRTSPResponse> ParseRTSPResponseHead(std::string_view head);

// The transport parameter "name=value" of a Transport header value.
std::string_view TransportParameter(std::string_view transport, std::string_view name);

}  // namespace vantoro::network
