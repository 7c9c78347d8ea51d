#pragma once

#include <optional>

#include "channels/TuningRecord.h"
#include "epg/EPGClass.h"
#include "ts/EventInformationSection.h"

// Turns one event of a DVB event information section into the guide's event:
// titles, short texts and descriptions per language, genre, components,
// ratings and the programme identification label, with the subtitle that
// some broadcasters put at the head of the description moved where it
// belongs.

namespace vantoro::epg {

// The event, or none when it has no title (or no start time: an NVOD
// reference). Times are UTC; texts UTF-8 (charset 255).
std::optional<TEPGClass> BuildDVBEvent(const ts::TEvent& event, const channels::TChannelKey& key);

// The text steps, apart for their tests.
// An extended text's line breaks: "\r\r" and "\n\n" folded to one "\n", every
// "\n" written "\r\n", trimmed.
std::string FinishDescription(std::string text);
// With no short text and one description: a leading "Folge 12: ..." or
// "... Inhalt: ..." or a first sentence of 10 to 40 characters becomes the
// short text; then a short text of one space (the text was the name) goes.
void SplitSubtitle(TEPGClass& event);

}  // namespace vantoro::epg
