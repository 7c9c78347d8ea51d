/*
 * Builds the cross-process locks over the timer file from flock on small files in one folder.
 * TFileLock owns one open descriptor, and the lock is held exactly as long as that descriptor
 * stays open. TTimerLocks names the files: a fixed one for the list, and one per timer occurrence,
 * named by a hash of its identity text. Wait blocks for the list lock and Try only probes a claim;
 * both close the descriptor and return an empty lock when opening or locking fails.
 */
#include "record/TimerLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>

namespace vantoro::record {

namespace {

int OpenLockFile(const std::filesystem::path& path) {
  // O_CREAT makes the lock file on first use. O_CLOEXEC keeps programs started from here from
  // inheriting the descriptor, and with it the lock.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

// FNV-1a: lock file names must be the same in every copy and every build.
uint64_t StableHash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

TFileLock TFileLock::Wait(const std::filesystem::path& path) {
  const int fd = OpenLockFile(path);
  if (fd < 0) return {};
  // A signal that interrupts the wait restarts it; any other error closes the file and gives an
  // empty lock.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return {};
    }
  }
  return TFileLock(fd);
}

TFileLock TFileLock::Try(const std::filesystem::path& path) {
  const int fd = OpenLockFile(path);
  if (fd < 0) return {};
  // With LOCK_NB, flock fails at once when another descriptor holds the lock, so an empty result
  // here means "not held" for any reason.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return {};
  }
  return TFileLock(fd);
}

TFileLock& TFileLock::operator=(TFileLock&& o) noexcept {
  if (this != &o) {
    // Whatever lock this object held before the move is dropped by closing its descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

TFileLock::~TFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the flock
}

TTimerLocks::TTimerLocks(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  // Errors are ignored; a folder that cannot be made shows up later as empty locks, because open
  // fails.
  std::filesystem::create_directories(folder_, ec);
}

TFileLock TTimerLocks::LockList() const { return TFileLock::Wait(folder_ / "list.lock"); }

TFileLock TTimerLocks::TryClaim(std::string_view identity) const {
  char name[40];
  // The same identity always gives the same 16 hex digits, so every copy opens the same file and
  // the flock excludes the others. The name is 21 characters plus the terminator, which fits in
  // 40.
  std::snprintf(name, sizeof name, "%016llx.lock", static_cast<unsigned long long>(StableHash(identity)));
  return TFileLock::Try(folder_ / name);
}

}  // namespace vantoro::record
