#pragma once

#include <cstdint>

#include "channels/ChannelList.h"
#include "ts/PMTParser.h"

// What the PMT parser found for the playing service goes into its channel
// entry and its audio entries (an entry per sound track, named by type and
// language), on the owner's thread while the parser waits.

namespace vantoro::controller {

// The entry that plays may switch to another audio entry; the result is the
// change mask (ts::kChanged*). The list, when given, is marked modified on
// any change.
uint16_t ApplyPMTToChannel(const ts::TPMTParser& parser, channels::TBaseChannel*& playing,
                           channels::TChannelList* list = nullptr);

}  // namespace vantoro::controller
