#include "record/ServicePIDs.h"

#include <algorithm>

#include "ts/DescriptorLoop.h"
#include "ts/PMTSection.h"

namespace vantoro::record {

namespace {

// The recording type of a stream; false for a stream that is not recorded.
bool TypeOf(const ts::TPMTStream& es, uint8_t& type) {
  switch (es.stream_type) {
    case 0x01: case 0x02: case 0x24: type = kPidMPEG2Video; return true;  // HEVC is kept like MPEG-2
    case 0x1B: type = kPidH264Video; return true;
    case 0x03: case 0x04: type = kPidMPEGAudio; return true;
    case 0x0F: case 0x11: type = kPidAACAudio; return true;
    case 0x81: case 0x87: type = kPidAC3Audio; return true;
    case 0x06: {
      ts::TDescriptorLoop descriptors(es.ES_info);
      for (ts::TDescriptor d; descriptors.Next(d);) {
        if (d.descriptor_tag == 0x6A || d.descriptor_tag == 0x7A) { type = kPidAC3Audio; return true; }
        if (d.descriptor_tag == 0x56) { type = kPidTeletext; return true; }
        if (d.descriptor_tag == 0x59) { type = kPidSubtitles; return true; }
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

std::vector<TPidInfo> RecordPIDsOf(const ts::TPMTSection& pmt) {
  std::vector<TPidInfo> pids = {{0, kPidPAT}, {pmt.PID(), kPidPMT}};
  auto streams = pmt.Streams();
  for (ts::TPMTStream es; streams.Next(es);) {
    uint8_t type = 0;
    if (es.elementary_PID < 8191 && TypeOf(es, type)) pids.push_back({es.elementary_PID, type});
  }
  const uint16_t pcr = pmt.PCRPID();
  const bool pcrListed = std::any_of(pids.begin(), pids.end(), [&](const TPidInfo& p) { return p.PID == pcr; });
  if (pcr > 0 && pcr < 8191 && !pcrListed) pids.push_back({pcr, kPidPCR});
  return pids;
}

}  // namespace vantoro::record
