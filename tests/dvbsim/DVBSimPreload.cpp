// A simulated /dev/dvb for the built programs: preloaded (LD_PRELOAD), it
// answers open, close, ioctl, poll and read on /dev/dvb/adapterN/* from a
// FakeDVBKernel described by the file named in VANTORO_DVBSIM, and passes
// every other call on to the C library. The descriptors it hands out are
// real ones (of /dev/null), so they never collide with the program's own.
//
// The description file, one "key=value" a line; "adapter=N" starts an adapter:
//   adapter=0
//   name=Vantoro Simulated DVB-T/T2
//   systems=DVB-T,DVB-T2,DVB-C
//   lock_ms=300
//   busy=1                      (another program holds it: EBUSY)
//   firmware_missing=1          (every tune fails as without firmware)
//   unplug_after_ms=500         (pulled out this long after the first tune)
//   bitrate=8000000             (bits/s the transponder delivers; 0 or none: all at once)
//   transmitter=506000000 mux.ts  (DTV_FREQUENCY -> a TS file, relative to this file)

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "dvbsim/FakeDVBKernel.h"

namespace {

using vantoro::test::FakeDVBKernel;
using vantoro::test::FakeFrontend;

// Finds the next definition of name after this library in the lookup order, so the wrappers below
// reach the C library's function instead of calling themselves.
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using PollFn = int (*)(pollfd*, nfds_t, int);
using ReadFn = ssize_t (*)(int, void*, size_t);

// The function-local static runs the lookup once; Build uses this to open /dev/null directly.
OpenFn RealOpen() {
  static OpenFn f = Next<OpenFn>("open");
  return f;
}
CloseFn RealClose() {
  static CloseFn f = Next<CloseFn>("close");
  return f;
}

// Maps a name from the systems= list to a delivery system; an unknown name becomes SYS_UNDEFINED
// and still takes a place in the list.
uint8_t SystemOf(const std::string& name) {
  static const std::pair<const char*, uint8_t> kNames[] = {
      {"DVB-C", SYS_DVBC_ANNEX_A}, {"DVB-C/C", SYS_DVBC_ANNEX_C}, {"QAM-B", SYS_DVBC_ANNEX_B}, {"DVB-T", SYS_DVBT},
      {"DVB-T2", SYS_DVBT2},       {"DVB-S", SYS_DVBS},           {"DVB-S2", SYS_DVBS2},       {"ATSC", SYS_ATSC},
      {"ISDB-T", SYS_ISDBT}};
  for (const auto& [n, s] : kNames)
    if (name == n) return s;
  return SYS_UNDEFINED;
}

// An unreadable file is reported on stderr and becomes an empty buffer, so the transmitter entry
// is still kept.
std::shared_ptr<const std::vector<uint8_t>> ReadStream(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "dvbsim: cannot read %s\n", path.c_str());
    return std::make_shared<const std::vector<uint8_t>>();
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Returns null when VANTORO_DVBSIM is unset, and then every /dev/dvb/ open fails with ENOENT.
// Otherwise each adapter= line hands the previous adapter to the kernel and starts a fresh
// description. Lines that are empty, start with '#' or have no '=' are skipped, and the last
// adapter is added after the loop.
FakeDVBKernel* Build() {
  const char* file = std::getenv("VANTORO_DVBSIM");
  if (!file) return nullptr;
  auto* kernel = new FakeDVBKernel([] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  });
  kernel->allocateFd = [] {
    const int fd = RealOpen()("/dev/null", O_RDONLY | O_CLOEXEC);
    // A failure comes back as a negative errno, the convention that Answer turns into -1 with
    // errno set.
    return fd >= 0 ? fd : -errno;
  };
  kernel->releaseFd = [](int fd) { RealClose()(fd); };
  std::string folder(file);
  // Relative transmitter paths are resolved against the description file's folder; a bare file
  // name means the current directory.
  folder = folder.find('/') == std::string::npos ? "." : folder.substr(0, folder.rfind('/'));
  std::ifstream in(file);
  if (!in) std::fprintf(stderr, "dvbsim: cannot read %s\n", file);
  std::string line;
  int adapter = -1;
  FakeFrontend description;
  bool busy = false;
  auto flush = [&] {
    // Settings that come before the first adapter= line have no adapter to go to and are dropped.
    if (adapter < 0) return;
    kernel->AddFrontend(adapter, 0, description);
    kernel->SetBusy(adapter, busy);
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "adapter") {
      flush();
      adapter = std::atoi(value.c_str());
      description = FakeFrontend();
      busy = false;
    } else if (key == "name") {
      description.name = value;
    } else if (key == "systems") {
      description.systems.clear();
      std::stringstream list(value);
      std::string s;
      while (std::getline(list, s, ',')) description.systems.push_back(SystemOf(s));
    } else if (key == "lock_ms") {
      description.lockDelayMs = std::atoll(value.c_str());
    } else if (key == "busy") {
      busy = value == "1";
    } else if (key == "bitrate") {
      description.bitrate = std::atoll(value.c_str());
    } else if (key == "unplug_after_ms") {
      description.unplugAfterMs = std::atoll(value.c_str());
    } else if (key == "firmware_missing") {
      description.firmwareMissing = value == "1";
    } else if (key == "transmitter") {
      const size_t space = value.find(' ');
      if (space == std::string::npos) continue;
      std::string path = value.substr(space + 1);
      if (path[0] != '/') path = folder + "/" + path;
      // strtoul reads the leading frequency and stops at the space; a repeated frequency replaces
      // the earlier stream.
      description.transmitters[static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10))] = ReadStream(path);
    }
  }
  flush();
  return kernel;
}

std::atomic<FakeDVBKernel*> gKernel{nullptr};
std::once_flag gOnce;

FakeDVBKernel* Sim() {
  // call_once builds the simulation once, on first use from any thread; the atomic lets SimOf read
  // it without going through the once flag.
  std::call_once(gOnce, [] { gKernel = Build(); });
  return gKernel.load();
}

bool IsDVBPath(const char* path) { return path && std::strncmp(path, "/dev/dvb/", 9) == 0; }

// The simulation once it exists and owns the descriptor.
FakeDVBKernel* SimOf(int fd) {
  // Does not build the simulation: a descriptor can only be fake after an open has gone through
  // Sim, so until then every call passes to the C library.
  FakeDVBKernel* k = gKernel.load();
  return k && k->IsFake(fd) ? k : nullptr;
}

// Converts the kernel's negative-errno results into -1 with errno set; zero and positive values
// pass through unchanged.
int Answer(int r) {
  if (r >= 0) return r;
  errno = -r;
  return -1;
}

int OpenDVB(const char* path, int flags) {
  FakeDVBKernel* k = Sim();
  if (!k) return Answer(-ENOENT);
  return Answer(k->Open(path, flags));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode argument is read only when O_CREAT or O_TMPFILE is set, because only then does the
  // caller pass one.
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (IsDVBPath(path)) return OpenDVB(path, flags);
  return RealOpen()(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (IsDVBPath(path)) return OpenDVB(path, flags);
  static OpenFn real = Next<OpenFn>("open64");
  return real(path, flags, mode);
}

int __open_2(const char* path, int flags) {
  if (IsDVBPath(path)) return OpenDVB(path, flags);
  static Open2Fn real = Next<Open2Fn>("__open_2");
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (IsDVBPath(path)) return OpenDVB(path, flags);
  static Open2Fn real = Next<Open2Fn>("__open64_2");
  return real(path, flags);
}

int close(int fd) {
  if (FakeDVBKernel* k = SimOf(fd)) {
    k->Close(fd);
    return 0;
  }
  return RealClose()(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  // The third argument is read as one pointer and passed on unchanged, to the simulation or to the
  // real ioctl.
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (FakeDVBKernel* k = SimOf(fd)) return Answer(k->Ioctl(fd, request, arg));
  static IoctlFn real = Next<IoctlFn>("ioctl");
  return real(fd, request, arg);
}

// The C library declares the set write-only; the descriptors are read all the same.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  // Only the first entry decides: if it is a simulated descriptor, the whole set goes to the
  // simulation; otherwise all of it goes to the real poll.
  if (count > 0 && SimOf(fds[0].fd)) return Answer(gKernel.load()->Poll(fds, count, timeoutMs));
  static PollFn real = Next<PollFn>("poll");
  return real(fds, count, timeoutMs);
}

// This checked variant skips its size check and forwards to the wrapper, so such calls on fake
// descriptors also reach the simulation.
int __poll_chk(pollfd* fds, nfds_t count, int timeoutMs, size_t) { return poll(fds, count, timeoutMs); }

ssize_t read(int fd, void* buffer, size_t size) {
  if (FakeDVBKernel* k = SimOf(fd)) {
    // The result is ssize_t, so the negative errno is converted here instead of through the
    // int-based Answer.
    const ssize_t r = k->Read(fd, buffer, size);
    if (r >= 0) return r;
    errno = static_cast<int>(-r);
    return -1;
  }
  static ReadFn real = Next<ReadFn>("read");
  return real(fd, buffer, size);
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t) { return read(fd, buffer, size); }

}  // extern "C"
