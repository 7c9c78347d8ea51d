#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// Locks shared by the running copies of the program (the desktop program,
// `vantoro-cli timers run`) over one "recordings.ini": one around each
// read-change-write of the file, and one per timer occurrence held while it
// records, so two copies never record the same timer. They are flock locks,
// which the kernel drops when a holder dies, so a killed copy leaves none.

namespace vantoro::record {

class TFileLock {
 public:
  // Waits for the lock; an empty lock (Held() false) when the file cannot be opened.
  static TFileLock Wait(const std::filesystem::path& path);
  // Does not wait; Held() false when another holds it.
  static TFileLock Try(const std::filesystem::path& path);

  TFileLock() = default;
  TFileLock(TFileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  TFileLock& operator=(TFileLock&& o) noexcept;
  ~TFileLock();
  bool Held() const { return fd_ >= 0; }

 private:
  explicit TFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class TTimerLocks {
 public:
  // Lock files live in the folder (created when missing).
  explicit TTimerLocks(std::filesystem::path folder);

  TFileLock LockList() const;
  // identity: what names a timer occurrence alike in every copy.
  TFileLock TryClaim(std::string_view identity) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace vantoro::record
