/*
 * Runs one background thread per reader that reads the file with pread at position_ into a fixed
 * block and hands each full block, or the short remainder at the end of a finished file, to the
 * callback while lock_ is held. Seek, SetCallback and the destructor change the shared state under
 * lock_ and notify wake_, so the thread acts at once instead of after its idle wait. Nothing is
 * read until a callback is set.
 */
#include "ts/AsyncFileReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ts/TSPacket.h"
#include "core/Thread.h"

namespace vantoro::ts {

namespace {

constexpr uint64_t kSeekReserve = 1048576;  // seeks stay this far from the end
// How long the reader waits at the end of a growing file before it looks again.
constexpr auto kIdle = std::chrono::milliseconds(50);

}  // namespace

TAsyncFileReader::TAsyncFileReader(const std::filesystem::path& file, size_t blockSize, bool growing)
    : blockSize_(std::max<size_t>(blockSize, 1)), growing_(growing), block_(blockSize_) {
  file_ = std::fopen(file.c_str(), "rb");
  // file_ is set before the thread starts; when fopen failed the thread only idles, since Run
  // needs file_.
  thread_ = std::thread([this] {
    core::NameThisThread("file reader");
    Run();
  });
}

TAsyncFileReader::~TAsyncFileReader() {
  {
    std::lock_guard lock(lock_);
    // terminated_ is set under lock_ so the thread cannot test it and then sleep past the notify.
    terminated_ = true;
  }
  wake_.notify_all();
  // The join comes before fclose so no pread can still be running on the stream.
  thread_.join();
  if (file_) std::fclose(file_);
}

void TAsyncFileReader::SetEndCallback(std::function<void()> onEnd) {
  std::lock_guard lock(lock_);
  onEnd_ = std::move(onEnd);
}

void TAsyncFileReader::SetCallback(Callback callback) {
  {
    std::lock_guard lock(lock_);
    callback_ = std::move(callback);
    // The new callback does not get a block begun for the previous one; position_ is kept.
    fill_ = 0;
  }
  wake_.notify_all();
}

uint64_t TAsyncFileReader::FileSize() const {
  struct stat st {};
  if (!file_ || ::fstat(fileno(file_), &st) != 0) return 1;
  return static_cast<uint64_t>(st.st_size);
}

void TAsyncFileReader::Seek(uint64_t offset, bool keepReserve) {
  const uint64_t size = FileSize();
  {
    std::lock_guard lock(lock_);
    const uint64_t reserve = keepReserve && growing_ ? kSeekReserve : 0;
    // Example: a growing 5 MiB file with keepReserve gives a limit of 4 MiB; a growing file under
    // 1 MiB gives 0.
    const uint64_t limit = size > reserve ? size - reserve : 0;
    offset = std::min(offset, limit);
    offset -= offset % kTSPacketSize;
    // Clearing fill_ and atEnd_ restarts reading at the new offset and lets a finished file reach
    // its end again.
    position_ = offset;
    fill_ = 0;
    atEnd_ = false;
  }
  wake_.notify_all();
}

uint64_t TAsyncFileReader::Position() const {
  std::lock_guard lock(lock_);
  return position_;
}

bool TAsyncFileReader::AtEnd() const {
  std::lock_guard lock(lock_);
  return atEnd_;
}

bool TAsyncFileReader::WaitUntilEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  // True only when atEnd_ is set; a timeout or termination of the reader gives false.
  return wake_.wait_for(lock, timeout, [this] { return atEnd_ || terminated_; }) && atEnd_;
}

void TAsyncFileReader::Run() {
  std::unique_lock lock(lock_);
  while (!terminated_) {
    bool delivered = false;
    if (callback_ && file_ && !atEnd_) {
      // pread reads at position_ into the unfilled tail of block_ without moving the FILE's own
      // position.
      const ssize_t got =
          ::pread(fileno(file_), block_.data() + fill_, blockSize_ - fill_, static_cast<off_t>(position_));
      if (got > 0) {
        fill_ += static_cast<size_t>(got);
        position_ += static_cast<uint64_t>(got);
      }
      // Only a non-growing file ends on a zero or failed read; a growing one waits kIdle and reads
      // again.
      const bool end = got <= 0 && !growing_;
      // Example with 4096-byte blocks and a 10000-byte file: two full blocks go out, a read of
      // 1808 bytes only fills part, the next pass reads 0 and sends the 1808 bytes, and the pass
      // after that, with nothing pending, sets atEnd_.
      if (fill_ == blockSize_ || (end && fill_ > 0)) {
        // A finished file's last bytes go out as a short block.
        callback_(block_.data(), fill_);
        fill_ = 0;
        delivered = true;
      }
      if (end && fill_ == 0 && !delivered) {
        atEnd_ = true;
        wake_.notify_all();
        // onEnd_ runs on this thread with lock_ held.
        if (onEnd_) onEnd_();
      }
    }
    // Woken early by a new callback, a seek or the end of the reader.
    if (!delivered && !terminated_) wake_.wait_for(lock, kIdle);
  }
}

}  // namespace vantoro::ts
