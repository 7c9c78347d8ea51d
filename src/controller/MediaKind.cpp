#include "controller/MediaKind.h"

#include <string>

#include "core/Text.h"
#include "ts/MediaFile.h"

namespace vantoro::controller {

namespace {
// The lower-case extension with its dot, or empty; only the last path
// component counts.
std::string Extension(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return core::ToLowerAscii(name.substr(dot));
}

bool IsUrl(std::string_view name) { return name.find("://") != std::string_view::npos; }
}  // namespace

bool IsChannelFile(std::string_view name) {
  if (IsUrl(name)) return false;
  const std::string ext = Extension(name);
  return ext == ".ini" || ext == ".dat";
}

bool IsSourcePipelineFile(std::string_view name) {
  // The media-file readers' own extension table decides, so the two never
  // disagree about a file.
  return !IsUrl(name) && ts::FileKindOf(std::string(name)) != ts::kFileKindNone;
}

}  // namespace vantoro::controller
