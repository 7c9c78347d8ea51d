#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ts/MediaService.h"

// Helpers of the verbs that read a transport stream file from start to end
// (teletext, subtitles).

namespace vantoro::cli {

// Hands every transport packet of the file to onPacket in order; false with
// the reason when the file cannot be read.
bool ForEachPacket(const std::string& file, const std::function<void(const uint8_t* packet)>& onPacket,
                   std::string& error);

// The service of a transport stream file that a verb works on: the one
// with serviceId, or (serviceId < 0) the first with a stream of the kind.
// Null with the reason when there is none.
// A whole decimal number in low..high, for options such as --service.
bool ParseNumber(const std::string& text, int low, int high, int& out);

bool FindService(const std::string& file, int serviceId, uint8_t kind, ts::TService& out, std::string& error);

}  // namespace vantoro::cli
