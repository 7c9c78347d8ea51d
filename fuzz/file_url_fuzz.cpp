#include <cstring>
#include <string_view>

#include "app/ParamProcessor.h"
#include "fuzz/FuzzTarget.h"

// A file URL handed over by a second start: what comes out is the text itself
// or an absolute path without NUL bytes, never longer than the URL.
VANTORO_FUZZ_TARGET(file_url)(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = vantoro::app::LocalPathOfFileUrl(text);
  if (path.size() > text.size()) __builtin_trap();
  if (path != text && (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos))
    __builtin_trap();
  return 0;
}
