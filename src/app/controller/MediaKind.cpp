/*
 * Sorts a file name by its lower-case extension into channel files (.ini, .dat) or media files for
 * the source pipeline. Any name containing "://" is taken as a URL and matches neither kind.
 */
#include "app/controller/MediaKind.h"

#include <array>

#include "core/Text.h"

namespace vantoro::app::controller {

namespace {
// The lower-case extension with its dot, or empty; only the last path
// component counts.
std::string Extension(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a folder name, so "a.b/c" has no extension and gives an
  // empty result.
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
  static constexpr std::array<std::string_view, 13> kExtensions = {
      ".ts", ".m2t", ".trp", ".tp", ".mpg", ".m2p", ".mpeg", ".mp2", ".mpa", ".ac3", ".m2ts", ".mts", ".aac"};
  if (IsUrl(name)) return false;
  const std::string ext = Extension(name);
  for (std::string_view e : kExtensions)
    if (ext == e) return true;
  return false;
}

}  // namespace vantoro::app::controller
