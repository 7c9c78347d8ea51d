#pragma once

#include <vector>

#include "record/Recorder.h"

namespace vantoro::ts {
class TPMTSection;
}

// What a recording of a service takes from its PMT: PAT, PMT, PCR and every
// stream the recorder can store, each with its recording type.

namespace vantoro::record {

std::vector<TPidInfo> RecordPIDsOf(const ts::TPMTSection& pmt);

}  // namespace vantoro::record
