/*
 * Implements IDVBKernel with the real system calls, turning each failure into the negative errno.
 * SystemDVBKernel hands out one shared instance, and the path helpers build the node names of an
 * adapter.
 */
#include "hardware/DVBKernel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace vantoro::hardware {

namespace {

// Small files only: sysfs attributes are a line.
constexpr size_t kMaxSysfsText = 4096;

class TSystemDVBKernel final : public IDVBKernel {
 public:
  int Open(const std::string& path, int flags) override {
    // Every descriptor is opened close-on-exec, so it is not inherited by child processes.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  void Close(int fd) override { ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    // Only Ioctl retries when a signal interrupts it; Poll and Read can return -EINTR to the
    // caller.
    do {
      r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r >= 0 ? r : -errno;
  }
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    const int r = ::poll(fds, count, timeoutMs);
    return r >= 0 ? r : -errno;
  }
  ssize_t Read(int fd, void* buffer, size_t size) override {
    const ssize_t r = ::read(fd, buffer, size);
    return r >= 0 ? r : -errno;
  }
  std::string ReadSysfs(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // At most 4096 bytes are kept, and trailing newlines and spaces are cut, so "abc \n" becomes
    // "abc".
    std::string text(kMaxSysfsText, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  std::string ResolveSysfs(const std::string& path) override {
    char resolved[PATH_MAX];
    // A path that cannot be resolved gives an empty string.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
  }
};

}  // namespace

IDVBKernel& SystemDVBKernel() {
  // A function-local static is built once, on the first call, and that initialization is
  // thread-safe.
  static TSystemDVBKernel kernel;
  return kernel;
}

// FrontendPath(1, 0) gives "/dev/dvb/adapter1/frontend0"; the demux and dvr nodes use the same two
// numbers.
std::string FrontendPath(int adapter, int frontend) {
  return "/dev/dvb/adapter" + std::to_string(adapter) + "/frontend" + std::to_string(frontend);
}
std::string DemuxPath(int adapter, int frontend) {
  return "/dev/dvb/adapter" + std::to_string(adapter) + "/demux" + std::to_string(frontend);
}
std::string DvrPath(int adapter, int frontend) {
  return "/dev/dvb/adapter" + std::to_string(adapter) + "/dvr" + std::to_string(frontend);
}

}  // namespace vantoro::hardware
