#include "core/Status.h"

#include <cstring>

namespace vantoro::core {

std::string ErrnoText(const std::string& what, int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may not be buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return what + ": " + msg;
}

}  // namespace vantoro::core
