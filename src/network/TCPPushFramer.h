#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The transport stream a recording service pushes over TCP: RTP packets
// (a 12-byte header and up to seven transport packets) or bare transport
// packets, back to back, with nothing that marks where one ends. TCP hands
// them over in pieces of any size, so they are cut apart by their content:
// an RTP header is followed by transport packets, each starting with the
// sync byte; the next RTP header or anything else ends the packet. Bytes
// that are neither are skipped until the stream is in step again.
//
// Threads: one receive thread owns the object.

namespace vantoro::network {

class TTCPPushFramer {
 public:
  // Receives each RTP packet's transport packets with its sequence number,
  // and runs of bare transport packets without one.
  class ISink {
   public:
    virtual ~ISink() = default;
    virtual void Packets(std::optional<uint16_t> sequence, std::span<const uint8_t> packets) = 0;
  };

  // The most transport packets an RTP packet of this stream carries.
  static constexpr size_t kPacketsPerRTP = 7;
  // Header extensions longer than this are not taken as a header.
  static constexpr size_t kMaxHeader = 12 + 15 * 4 + 4 + 256;

  // Takes the next bytes as read; what is complete goes to the sink, the
  // rest waits for the next call (at most one RTP packet's worth).
  void Feed(std::span<const uint8_t> bytes, ISink& sink);
  // Bytes skipped because they were neither RTP nor transport packets.
  uint64_t Skipped() const { return skipped_; }
  size_t Pending() const { return pending_.size(); }
  // Forgets a partial packet (a new connection).
  void Reset() { pending_.clear(); }

 private:
  // Cuts one packet from data; answers the bytes used, 0 when more are
  // needed, or none when data does not begin with a packet.
  std::optional<size_t> Cut(std::span<const uint8_t> data, ISink& sink) const;

  std::vector<uint8_t> pending_;
  std::vector<uint8_t> joined_;
  uint64_t skipped_ = 0;
};

}  // namespace vantoro::network
