#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The reading thread of file and timeshift playback: reads a file block by
// block and hands each block to a callback (the demultiplexer's feed). A file
// that is still being written (timeshift) is followed as it grows; a finished
// file is delivered to its last byte, the last block short if need be.
//
// Threads: the callback runs on the reader's thread with the reader's lock
// held; everything else may be called from any thread.

namespace vantoro::ts {

class TAsyncFileReader {
 public:
  using Callback = std::function<void(const uint8_t* data, size_t size)>;

  // growing: the file is still being written, so its end is not the end.
  TAsyncFileReader(const std::filesystem::path& file, size_t blockSize, bool growing);
  ~TAsyncFileReader();
  TAsyncFileReader(const TAsyncFileReader&) = delete;
  TAsyncFileReader& operator=(const TAsyncFileReader&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // Starts delivery; none stops it. Clears the block being filled.
  void SetCallback(Callback callback);
  // Called once each time a finished file has been delivered to its end
  // (again after a seek back), on the reader's thread after the last block.
  void SetEndCallback(std::function<void()> onEnd);
  // The file's size now; 1 when it could not be opened (positions divide by it).
  uint64_t FileSize() const;
  // Moves the reading position: kept inside the file and on a packet
  // boundary. In a file still being written it stays 1 MiB before the end
  // unless told otherwise (live TV paused at the very end).
  void Seek(uint64_t offset, bool keepReserve = true);
  // Where the next byte is read.
  uint64_t Position() const;
  // A finished file has been delivered to its end.
  bool AtEnd() const;
  // Waits until the file has been delivered to its end or the time passed.
  bool WaitUntilEnd(std::chrono::milliseconds timeout);

 private:
  void Run();

  std::FILE* file_ = nullptr;
  const size_t blockSize_;
  const bool growing_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  Callback callback_;
  std::function<void()> onEnd_;
  std::vector<uint8_t> block_;
  size_t fill_ = 0;
  uint64_t position_ = 0;
  bool atEnd_ = false;
  bool terminated_ = false;
  std::thread thread_;
};

}  // namespace vantoro::ts
