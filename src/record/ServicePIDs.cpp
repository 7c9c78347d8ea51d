/*
 * Turns a parsed PMT into the recorder's PID list: the PAT and the PMT's own PID come first, then
 * each elementary stream whose codec has a recording type, then the PCR PID when no listed stream
 * already carries it.
 */
#include "record/ServicePIDs.h"

#include <algorithm>

#include "ts/PMTSection.h"
#include "ts/StreamTypes.h"

namespace vantoro::record {

namespace {

// The recording type of a stream; false for a stream that is not recorded.
bool TypeOf(const ts::TPMTStream& es, bool atsc, uint8_t& type) {
  // The ATSC flag is passed to the codec lookup along with the stream type and ES descriptors; a
  // None codec falls through to false, so that stream is not recorded.
  switch (ts::CodecOfStream(es.stream_type, es.ES_info, atsc)) {
    case ts::TCodec::MPEG2Video:
    case ts::TCodec::HEVC: type = kPidMPEG2Video; return true;  // HEVC is kept like MPEG-2
    case ts::TCodec::H264: type = kPidH264Video; return true;
    case ts::TCodec::MPEGAudio: type = kPidMPEGAudio; return true;
    case ts::TCodec::AACADTS:
    case ts::TCodec::AACLATM: type = kPidAACAudio; return true;
    case ts::TCodec::AC3:
    case ts::TCodec::EAC3: type = kPidAC3Audio; return true;
    case ts::TCodec::DTS:
    case ts::TCodec::SMPTE302M: type = kPidOtherAudio; return true;
    case ts::TCodec::Teletext: type = kPidTeletext; return true;
    case ts::TCodec::DVBSubtitles: type = kPidSubtitles; return true;
    case ts::TCodec::None: break;
  }
  return false;
}

}  // namespace

std::vector<TPidInfo> RecordPIDsOf(const ts::TPMTSection& pmt) {
  std::vector<TPidInfo> pids = {{0, kPidPAT}, {pmt.PID(), kPidPMT}};
  const bool atsc = ts::IsATSCProgram(pmt.ProgramInfo());
  auto streams = pmt.Streams();
  for (ts::TPMTStream es; streams.Next(es);) {
    uint8_t type = 0;
    // 8191 is the null-packet PID, so a stream entry on it is never recorded.
    if (es.elementary_PID < 8191 && TypeOf(es, atsc, type)) pids.push_back({es.elementary_PID, type});
  }
  const uint16_t pcr = pmt.PCRPID();
  const bool pcrListed = std::any_of(pids.begin(), pids.end(), [&](const TPidInfo& p) { return p.PID == pcr; });
  // A PCR on PID 0 (the PAT) or on 8191 adds nothing, and a PCR carried on an already listed
  // stream is not added a second time as kPidPCR.
  if (pcr > 0 && pcr < 8191 && !pcrListed) pids.push_back({pcr, kPidPCR});
  return pids;
}

}  // namespace vantoro::record
