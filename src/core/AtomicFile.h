#pragma once

#include <filesystem>
#include <string_view>

#include "core/Status.h"

namespace vantoro::core {

// Writes a file the program owns so that a crash or a full disk never leaves a
// half-written file: the data goes to a temporary file in the same folder, is
// flushed to disk and then renamed over the old file. On any failure the old
// file is kept untouched and the temporary file removed. An existing file's
// permission bits are kept; a new file gets newMode.
Status WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                           unsigned newMode = 0644);

// Reads a whole file, refusing files larger than maxBytes.
Status ReadWholeFile(const std::filesystem::path& path, std::string& out,
                     size_t maxBytes = 64u << 20);

}  // namespace vantoro::core
