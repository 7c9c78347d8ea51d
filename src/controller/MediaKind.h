#pragma once

#include <string_view>

namespace vantoro::controller {

// ".ini" and ".dat": channel files to import, not to play.
bool IsChannelFile(std::string_view name);
// TS, PS and audio files that the program's own source pipeline plays; every
// other file or URL goes to the general media player.
bool IsSourcePipelineFile(std::string_view name);

}  // namespace vantoro::controller
