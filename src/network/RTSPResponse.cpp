/*
 * Parses the head of an RTSP answer into a TRTSPResponse and picks single parameters out of a
 * Transport value. ParseRTSPResponseHead walks the lines once. The first non-empty line must be
 * the status line. Each later line is split at its first colon, and a line that starts with a
 * blank or tab continues the preceding Public, Transport or Server value. TransportParameter scans
 * a semicolon-separated transport value for a name, ignoring case.
 */
#include "network/RTSPResponse.h"

#include "core/Text.h"

namespace vantoro::network {

namespace {
// Searched for without regard to case inside a Session value such as "12AB;timeout=30".
constexpr std::string_view kTimeoutParameter = ";timeout=";
}

std::optional<TRTSPResponse> ParseRTSPResponseHead(std::string_view head) {
  // A head larger than the client would ever read is refused whole, before any line is split.
  if (head.size() > kMaxRTSPHead) return std::nullopt;
  TRTSPResponse out;
  bool statusSeen = false;
  // Only Public, Transport and Server set it, and every other header line resets it, so a folded
  // line after, say, CSeq is dropped.
  std::string* last = nullptr;  // the value a continuation line extends
  for (const std::string_view raw : core::SplitLines(head)) {
    if (!statusSeen) {
      const std::string_view line = core::Trim(raw);
      if (line.empty()) continue;
      // Only empty lines may come before the status line; any other text first means the answer is
      // not RTSP.
      if (!line.starts_with("RTSP/")) return std::nullopt;
      const size_t blank = line.find(' ');
      if (blank == std::string_view::npos) return std::nullopt;
      std::string_view rest = core::Trim(line.substr(blank + 1));
      // The code runs to the next blank or the end: "RTSP/1.0 454 Session Not Found" gives code
      // 454 and reason "Session Not Found"; "RTSP/1.0 200" gives end = rest.size() and an empty
      // reason.
      const size_t end = std::min(rest.find(' '), rest.size());
      const auto code = core::ParseInt32(rest.substr(0, end));
      if (!code || *code < 100 || *code > 999) return std::nullopt;
      out.code = *code;
      out.reason = std::string(core::Trim(rest.substr(end)));
      out.headerText = std::string(line);
      statusSeen = true;
      continue;
    }
    // Every raw line goes into the log text, including the ones that are skipped below.
    out.headerText += "\r\n";
    out.headerText += raw;
    if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) {
      if (last) *last += " " + std::string(core::Trim(raw));
      continue;
    }
    last = nullptr;
    const size_t colon = raw.find(':');
    // A line without a colon is passed over rather than failing the whole head.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = core::Trim(raw.substr(0, colon));
    const std::string_view value = core::Trim(raw.substr(colon + 1));
    if (core::EqualsIgnoreCase(name, "CSeq")) {
      out.cseq = core::ParseInt32(value);
    } else if (core::EqualsIgnoreCase(name, "Session")) {
      // For "12AB;timeout=30" this gives session "12AB" and timeout 30; a missing or non-numeric
      // timeout leaves it unset.
      const size_t semicolon = value.find(';');
      out.session = std::string(core::Trim(value.substr(0, semicolon)));
      if (semicolon != std::string_view::npos) {
        const size_t at = core::FindIgnoreCase(value, kTimeoutParameter);
        if (at != std::string_view::npos) {
          std::string_view t = value.substr(at + kTimeoutParameter.size());
          t = core::Trim(t.substr(0, t.find(';')));
          if (const auto seconds = core::ParseInt32(t)) out.timeout = *seconds;
        }
      }
    } else if (core::EqualsIgnoreCase(name, "Public")) {
      out.publicMethods = std::string(value);
      last = &out.publicMethods;
    } else if (core::EqualsIgnoreCase(name, "Transport")) {
      out.transport = std::string(value);
      last = &out.transport;
    } else if (core::EqualsIgnoreCase(name, "com.ses.streamID")) {
      out.streamID = std::string(value);
    } else if (core::EqualsIgnoreCase(name, "Server")) {
      out.server = std::string(value);
      last = &out.server;
    } else if (core::EqualsIgnoreCase(name, "Content-Length")) {
      const auto length = core::ParseInt64(value);
      // A negative, non-numeric or oversized length refuses the whole answer, so Execute never
      // waits for a body larger than kMaxRTSPBody.
      if (!length || *length < 0 || static_cast<uint64_t>(*length) > kMaxRTSPBody) return std::nullopt;
      out.contentLength = static_cast<size_t>(*length);
    }
  }
  // The head was empty or held only blank lines.
  if (!statusSeen) return std::nullopt;
  return out;
}

// For "RTP/AVP;unicast;client_port=5000-5001" with name "client_port", the result is "5000-5001".
// Parts without '=' such as "unicast" are skipped, the first match wins, and the view is empty
// when the name is absent.
std::string_view TransportParameter(std::string_view transport, std::string_view name) {
  while (!transport.empty()) {
    const size_t semicolon = transport.find(';');
    const std::string_view part = core::Trim(transport.substr(0, semicolon));
    const size_t eq = part.find('=');
    if (eq != std::string_view::npos && core::EqualsIgnoreCase(core::Trim(part.substr(0, eq)), name))
      return core::Trim(part.substr(eq + 1));
    if (semicolon == std::string_view::npos) break;
    transport.remove_prefix(semicolon + 1);
  }
  return {};
}

}  // namespace vantoro::network
