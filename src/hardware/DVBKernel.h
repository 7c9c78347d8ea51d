#pragma once

#include <poll.h>
#include <sys/types.h>

#include <string>

// The kernel calls of a Linux DVB adapter, behind one narrow interface so
// that the tuner class runs against a simulated adapter in tests. Every call
// answers like the system call it stands for, except that a failure is the
// negative errno instead of -1 with errno set.

namespace vantoro::hardware {

class IDVBKernel {
 public:
  virtual ~IDVBKernel() = default;
  // A file descriptor, or -errno.
  virtual int Open(const std::string& path, int flags) = 0;
  virtual void Close(int fd) = 0;
  // 0 (or the ioctl's non-negative answer), or -errno.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // The number of ready descriptors, 0 after the time-out, or -errno.
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
  // Bytes read, or -errno.
  virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
  // A small text file of sysfs (vendor ids); empty when there is none.
  virtual std::string ReadSysfs(const std::string& path) = 0;
  // Where a sysfs link points, resolved; empty when there is none.
  virtual std::string ResolveSysfs(const std::string& path) = 0;
};

// The real kernel.
IDVBKernel& SystemDVBKernel();

// The device nodes of an adapter.
std::string FrontendPath(int adapter, int frontend);
std::string DemuxPath(int adapter, int frontend);
std::string DvrPath(int adapter, int frontend);

// Holds a descriptor of the seam and closes it.
class TKernelFile {
 public:
  TKernelFile() = default;
  TKernelFile(IDVBKernel& kernel, int fd) : kernel_(&kernel), fd_(fd) {}
  ~TKernelFile() { Reset(); }
  TKernelFile(TKernelFile&& o) noexcept : kernel_(o.kernel_), fd_(o.fd_) { o.fd_ = -1; }
  TKernelFile& operator=(TKernelFile&& o) noexcept {
    if (this != &o) {
      Reset();
      kernel_ = o.kernel_;
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  TKernelFile(const TKernelFile&) = delete;
  TKernelFile& operator=(const TKernelFile&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0 && kernel_) kernel_->Close(fd_);
    fd_ = -1;
  }

 private:
  IDVBKernel* kernel_ = nullptr;
  int fd_ = -1;
};

}  // namespace vantoro::hardware
