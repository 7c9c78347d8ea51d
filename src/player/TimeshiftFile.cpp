/*
 * Claims a timeshift file for this instance. Acquire tries up to eight names and keeps the first
 * one whose exclusive flock succeeds. Release unlinks the file and closes it. Creator hands the
 * writer duplicates of the held descriptor.
 */
#include "player/TimeshiftFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantoro::player {

namespace {

constexpr int kMaxNames = 8;

std::filesystem::path NameAt(const std::filesystem::path& folder, int index) {
  if (index == 1) return folder / kTimeshiftFileName;
  return folder / ("Timeshift-" + std::to_string(index) + ".ts");
}

}  // namespace

bool TTimeshiftFile::Acquire(const std::filesystem::path& folder, std::string& error) {
  Release();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  for (int i = 1; i <= kMaxNames; ++i) {
    const std::filesystem::path name = NameAt(folder, i);
    // A failed open, including a symbolic link refused by O_NOFOLLOW, ends the search instead of
    // moving on to the next name.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      error = name.string() + ": " + std::strerror(errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // another instance pauses into this one
      continue;
    }
    // The file is emptied only once the lock is held, so a file another instance is writing into
    // is never truncated.
    if (::ftruncate(fd, 0) != 0) {
      error = name.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    fd_ = fd;
    path_ = name;
    return true;
  }
  error = "every timeshift file name in " + folder.string() + " is in use";
  return false;
}

void TTimeshiftFile::Release() {
  if (fd_ < 0) return;
  // Removed while still locked, so no other instance takes the old file.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

record::TFileCreator TTimeshiftFile::Creator() const {
  const int fd = fd_;
  return [fd](const std::filesystem::path&) {
    // The path is ignored; each call returns a new descriptor on the held file, or −errno as
    // TFileCreator expects.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 ? copy : -errno;
  };
}

}  // namespace vantoro::player
