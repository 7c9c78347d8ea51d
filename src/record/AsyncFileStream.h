#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Status.h"

namespace vantoro::record {

// Creates the file a recording goes to and returns its descriptor, or -errno.
using TFileCreator = std::function<int(const std::filesystem::path&)>;

// The default creator: a new file (0644, less the umask); an existing one is
// never overwritten, the open fails with EEXIST and the caller picks another name.
int CreateNewFile(const std::filesystem::path& name);

// Writes a recording to disk without letting the disk stall the device's data
// thread. Write copies into memory blocks taken from a pool bounded by a
// budget; a writer thread writes whole blocks to the file.
// A budget of 0 writes synchronously, without a thread.
//
// Threads: Write, WriteAt, Open, Flush and Close are called by one thread at a
// time (the recorder holds its lock around them), not necessarily the same one;
// the statistics, Failed and Error may be read from any thread. Only the
// writer thread touches the file while writing asynchronously.
//
// Nothing is lost silently: a write that finds no room is refused whole and
// counted; the first error of creating, writing or closing a file is kept with
// the file's name, and from then on the stream writes nothing more.
class TAsyncFileStream {
 public:
  static constexpr size_t kInitialBlocks = 4;

  struct TStats {
    uint64_t bytesWritten = 0;   // reached the file, over all files of the stream
    uint64_t bytesQueued = 0;    // accepted by Write, not yet written
    uint64_t bytesLost = 0;      // accepted, then discarded because of an error
    uint64_t writesDropped = 0;  // Write calls refused whole
    uint64_t bytesDropped = 0;
    uint32_t blocksAllocated = 0;
    uint32_t blocksInUse = 0;  // being filled or waiting for the writer
  };

  TAsyncFileStream(size_t blockSize, uint64_t budget, TFileCreator creator = CreateNewFile);
  // Writes what is queued, closes the file and ends the writer thread.
  ~TAsyncFileStream();
  TAsyncFileStream(const TAsyncFileStream&) = delete;
  TAsyncFileStream& operator=(const TAsyncFileStream&) = delete;

  // Closes the current file (after its queued data) and creates the named one.
  // Asynchronously the outcome is known later: a failure shows in Failed/Error.
  void Open(const std::filesystem::path& name);

  // Takes all n bytes or none: the caller passes whole packets or packs, so a
  // full pool drops a unit, never half of it. Never waits for the disk while
  // asynchronous, unless SetWaitForRoom asked for it. False when refused (no
  // room, no file, or after an error).
  // True means taken: whether it reached the file shows in BytesWritten and
  // Failed (taken bytes that an error kept off the disk count as lost).
  bool Write(const void* data, size_t n);

  // Rewrites bytes already written to the current file (a header that is only
  // known at the end), in order with the writes before it. False when the
  // range lies beyond what was written to this file, or after an error.
  bool WriteAt(uint64_t offset, const void* data, size_t n);

  // Waits until everything accepted so far has been written.
  core::Status Flush();

  // Writes what is queued, flushes the file to disk and closes it; waits for
  // that. Returns the stream's first error, if any.
  core::Status Close();

  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // "what name: reason" of the first error; empty while there is none.
  std::string Error() const;
  // errno of the first error, 0 while there is none.
  int ErrorNumber() const;

  uint64_t BytesWritten() const { return bytesWritten_.load(std::memory_order_relaxed); }
  TStats Stats() const;

  size_t BlockSize() const { return blockSize_; }
  bool Synchronous() const { return maxBlocks_ == 0; }

  // With wait set, a write that finds no room waits until the writer has
  // made some instead of being refused: for sources that can wait (a file
  // read at full speed), never for a live device. Any thread.
  void SetWaitForRoom(bool wait) { waitForRoom_.store(wait, std::memory_order_relaxed); }

  // Test hook standing in for a stalled disk: while held, the writer thread
  // takes no further commands (so Flush and Close would wait for the release).
  void HoldWriterForTest(bool hold);

 private:
  struct Block {
    explicit Block(size_t size) : data(new uint8_t[size]) {}
    std::unique_ptr<uint8_t[]> data;
    size_t used = 0;
  };

  enum class CommandKind { Open, Write, WriteAt, Close, Flush };
  struct Command {
    explicit Command(CommandKind k) : kind(k) {}
    CommandKind kind;
    Block* block = nullptr;
    std::filesystem::path name;
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
  };

  // Caller side.
  bool Refuse(size_t n);
  Block* TakeBlock();  // a free block or a new one; nullptr when the budget is spent
  void QueueCurrentBlock();
  void Queue(Command command);
  void QueueAndWait(Command command);

  // File side: the writer thread, or the caller when synchronous.
  void WriterLoop();
  void Execute(Command& command);
  void OpenFile(const std::filesystem::path& name);
  size_t WriteToFile(const uint8_t* data, size_t n);  // bytes that reached the file
  void WriteToFileAt(uint64_t offset, const uint8_t* data, size_t n);
  void CloseFile();
  void ReturnBlock(Block* block);
  void Fail(const std::string& what, int err);

  const size_t blockSize_;
  const size_t maxBlocks_;  // 0: synchronous
  const TFileCreator creator_;

  // Caller side only.
  Block* current_ = nullptr;
  bool open_ = false;
  uint64_t fileBytesAccepted_ = 0;

  // File side only.
  int fd_ = -1;
  std::filesystem::path fileName_;

  // Every block, owned here; free ones also listed in free_.
  std::vector<std::unique_ptr<Block>> blocks_;
  std::mutex poolMutex_;
  std::vector<Block*> free_;
  std::condition_variable blockReturned_;  // to a write waiting for room
  std::atomic<bool> waitForRoom_{false};

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;  // to the writer: a command or stop
  std::condition_variable commandDone_;   // to waiters in Flush and Close
  std::deque<Command> queue_;
  uint64_t commandsQueued_ = 0;
  uint64_t commandsDone_ = 0;
  bool stop_ = false;
  bool held_ = false;

  mutable std::mutex errorMutex_;
  std::string error_;
  int errorNumber_ = 0;
  std::atomic<bool> failed_{false};

  std::atomic<uint64_t> bytesWritten_{0};
  std::atomic<uint64_t> bytesQueued_{0};
  std::atomic<uint64_t> bytesLost_{0};
  std::atomic<uint64_t> writesDropped_{0};
  std::atomic<uint64_t> bytesDropped_{0};
  std::atomic<uint32_t> blocksAllocated_{0};
  std::atomic<uint32_t> blocksFree_{0};

  std::thread writer_;  // last: started once everything above exists
};

}  // namespace vantoro::record
