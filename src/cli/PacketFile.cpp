/*
 * Helpers for the command-line verbs that walk a transport stream file: they read every packet
 * through a realigner, parse a bounded number, and pick the service to work on from the file's
 * analysis.
 */
#include "cli/PacketFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Text.h"
#include "ts/MediaFile.h"
#include "ts/PacketRealigner.h"
#include "ts/TSReader.h"

namespace vantoro::cli {

bool ForEachPacket(const std::string& file, const std::function<void(const uint8_t* packet)>& onPacket,
                   std::string& error) {
  // The deleter closes the file on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  // kAutoStride leaves the packet stride to the realigner; only what Scan hands out reaches
  // onPacket.
  ts::TPacketRealigner realigner(ts::TPacketRealigner::kAutoStride);
  for (;;) {
    size_t room = 0;
    uint8_t* space = realigner.Space(room);
    // fread fills the space the realigner offered; n comes back short or zero at the end of the
    // file or on an error.
    const size_t n = std::fread(space, 1, room, f.get());
    realigner.Commit(n);
    realigner.Scan([&](const uint8_t* p) { onPacket(p); });
    // Scan runs once more after the zero-byte read before the loop ends; ferror below then tells a
    // read error apart from the end of the file.
    if (n == 0) break;
  }
  if (std::ferror(f.get())) {
    error = "read error";
    return false;
  }
  return true;
}

bool ParseNumber(const std::string& text, int low, int high, int& out) {
  const auto n = core::ParseInt64(text);
  // low and high are inclusive. Text that is not a number, or lies outside the range, gives false
  // and leaves out unchanged.
  if (!n || *n < low || *n > high) return false;
  out = static_cast<int>(*n);
  return true;
}

bool FindService(const std::string& file, int serviceId, uint8_t kind, ts::TService& out, std::string& error) {
  const auto reader = ts::AnalyseMediaFile(file, ts::kFileKindTS);
  if (!reader || reader->ServiceCount() == 0) {
    error = reader ? ts::ReaderErrorText(reader->ErrorCode()) : "not a transport stream";
    return false;
  }
  for (const ts::TService& s : reader->Services()) {
    // With serviceId < 0, the first service carrying a stream of the kind wins. With an ID, the
    // matching service is the only candidate, and if it lacks the kind the search ends there.
    if (serviceId >= 0 && s.ServiceID != serviceId) continue;
    for (const ts::TElement& e : s.Elements)
      if (e.Kind == kind) {
        out = s;
        return true;
      }
    if (serviceId >= 0) {
      error = "service " + std::to_string(serviceId) + " has no " + ts::StreamClassName(kind) + " stream";
      return false;
    }
  }
  error = serviceId >= 0 ? "no service " + std::to_string(serviceId) : std::string("no service with a ") + ts::StreamClassName(kind) + " stream";
  return false;
}

}  // namespace vantoro::cli
