#include "record/AsyncFileStream.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantoro::record {

int CreateNewFile(const std::filesystem::path& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  return fd >= 0 ? fd : -errno;
}

TAsyncFileStream::TAsyncFileStream(size_t blockSize, uint64_t budget, TFileCreator creator)
    : blockSize_(std::max<size_t>(blockSize, 1)),
      // A budget smaller than one block still gets one block.
      maxBlocks_(budget == 0 ? 0 : static_cast<size_t>(std::max<uint64_t>(budget / blockSize_, 1))),
      creator_(std::move(creator)) {
  if (Synchronous()) return;
  // Made here rather than on the data thread, which only makes more if the
  // disk falls behind.
  const size_t initial = std::min(kInitialBlocks, maxBlocks_);
  for (size_t i = 0; i < initial; ++i) {
    blocks_.push_back(std::make_unique<Block>(blockSize_));
    free_.push_back(blocks_.back().get());
  }
  blocksAllocated_.store(static_cast<uint32_t>(initial), std::memory_order_relaxed);
  blocksFree_.store(static_cast<uint32_t>(initial), std::memory_order_relaxed);
  writer_ = std::thread([this] { WriterLoop(); });
  pthread_setname_np(writer_.native_handle(), "record writer");
}

TAsyncFileStream::~TAsyncFileStream() {
  if (!Synchronous()) HoldWriterForTest(false);
  (void)Close();
  if (Synchronous()) return;
  {
    std::lock_guard lock(queueMutex_);
    stop_ = true;
  }
  queueChanged_.notify_one();
  writer_.join();
}

// ---- Caller side ----------------------------------------------------------

void TAsyncFileStream::Open(const std::filesystem::path& name) {
  QueueCurrentBlock();
  Command command{CommandKind::Open};
  command.name = name;
  Queue(std::move(command));
  open_ = true;
  fileBytesAccepted_ = 0;
}

bool TAsyncFileStream::Write(const void* data, size_t n) {
  if (!open_ || Failed()) return Refuse(n);
  if (n == 0) return true;
  auto p = static_cast<const uint8_t*>(data);

  if (Synchronous()) {
    const size_t done = WriteToFile(p, n);
    if (done < n) bytesLost_.fetch_add(n - done, std::memory_order_relaxed);
    fileBytesAccepted_ += n;
    return true;  // taken, as when asynchronous; a failure shows in Failed()
  }

  // Check first that the whole write has room, so it is taken whole or not at
  // all. Only this side takes blocks, so what is available now stays available.
  const size_t room = current_ ? blockSize_ - current_->used : 0;
  if (n > room) {
    const size_t need = (n - room + blockSize_ - 1) / blockSize_;
    std::unique_lock lock(poolMutex_);
    const auto available = [&] { return free_.size() + (maxBlocks_ - blocks_.size()); };
    if (available() < need) {
      // A source that can wait (a file read at full speed) waits for the
      // writer instead of losing what the disk has not caught up with.
      if (!waitForRoom_.load(std::memory_order_relaxed) || need > maxBlocks_) return Refuse(n);
      blockReturned_.wait(lock, [&] { return available() >= need || Failed(); });
      if (Failed()) return Refuse(n);
    }
  }

  bytesQueued_.fetch_add(n, std::memory_order_relaxed);
  fileBytesAccepted_ += n;
  while (n > 0) {
    if (!current_) current_ = TakeBlock();
    const size_t k = std::min(n, blockSize_ - current_->used);
    std::memcpy(current_->data.get() + current_->used, p, k);
    current_->used += k;
    p += k;
    n -= k;
    if (current_->used == blockSize_) QueueCurrentBlock();
  }
  return true;
}

bool TAsyncFileStream::WriteAt(uint64_t offset, const void* data, size_t n) {
  if (!open_ || Failed()) return false;
  if (offset > fileBytesAccepted_ || n > fileBytesAccepted_ - offset) return false;
  // The bytes being rewritten may still sit in the open block.
  QueueCurrentBlock();
  Command command{CommandKind::WriteAt};
  command.offset = offset;
  auto p = static_cast<const uint8_t*>(data);
  command.bytes.assign(p, p + n);
  Queue(std::move(command));
  return !Failed();
}

core::Status TAsyncFileStream::Flush() {
  QueueCurrentBlock();
  QueueAndWait(Command{CommandKind::Flush});
  return Failed() ? core::Status::Error(Error()) : core::Status::Ok();
}

core::Status TAsyncFileStream::Close() {
  if (open_) {
    QueueCurrentBlock();
    QueueAndWait(Command{CommandKind::Close});
    open_ = false;
  }
  return Failed() ? core::Status::Error(Error()) : core::Status::Ok();
}

bool TAsyncFileStream::Refuse(size_t n) {
  writesDropped_.fetch_add(1, std::memory_order_relaxed);
  bytesDropped_.fetch_add(n, std::memory_order_relaxed);
  return false;
}

TAsyncFileStream::Block* TAsyncFileStream::TakeBlock() {
  std::lock_guard lock(poolMutex_);
  if (!free_.empty()) {
    Block* block = free_.back();
    free_.pop_back();
    blocksFree_.store(static_cast<uint32_t>(free_.size()), std::memory_order_relaxed);
    return block;
  }
  if (blocks_.size() >= maxBlocks_) return nullptr;
  blocks_.push_back(std::make_unique<Block>(blockSize_));
  blocksAllocated_.store(static_cast<uint32_t>(blocks_.size()), std::memory_order_relaxed);
  return blocks_.back().get();
}

void TAsyncFileStream::QueueCurrentBlock() {
  if (!current_ || current_->used == 0) return;
  Command command{CommandKind::Write};
  command.block = current_;
  current_ = nullptr;
  Queue(std::move(command));
}

void TAsyncFileStream::Queue(Command command) {
  if (Synchronous()) {
    Execute(command);
    return;
  }
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(command));
    ++commandsQueued_;
  }
  queueChanged_.notify_one();
}

void TAsyncFileStream::QueueAndWait(Command command) {
  if (Synchronous()) {
    Execute(command);
    return;
  }
  std::unique_lock lock(queueMutex_);
  queue_.push_back(std::move(command));
  const uint64_t mine = ++commandsQueued_;
  queueChanged_.notify_one();
  commandDone_.wait(lock, [&] { return commandsDone_ >= mine; });
}

void TAsyncFileStream::HoldWriterForTest(bool hold) {
  {
    std::lock_guard lock(queueMutex_);
    held_ = hold;
  }
  queueChanged_.notify_one();
}

// ---- File side ------------------------------------------------------------

void TAsyncFileStream::WriterLoop() {
  std::unique_lock lock(queueMutex_);
  while (true) {
    queueChanged_.wait(lock, [&] { return !held_ && (!queue_.empty() || stop_); });
    if (queue_.empty()) return;  // stopping, and everything queued is done
    Command command = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Execute(command);
    lock.lock();
    ++commandsDone_;
    commandDone_.notify_all();
  }
}

void TAsyncFileStream::Execute(Command& command) {
  switch (command.kind) {
    case CommandKind::Open:
      CloseFile();
      OpenFile(command.name);
      break;
    case CommandKind::Write: {
      Block* block = command.block;
      const size_t done = WriteToFile(block->data.get(), block->used);
      if (done < block->used) bytesLost_.fetch_add(block->used - done, std::memory_order_relaxed);
      bytesQueued_.fetch_sub(block->used, std::memory_order_relaxed);
      ReturnBlock(block);
      break;
    }
    case CommandKind::WriteAt:
      WriteToFileAt(command.offset, command.bytes.data(), command.bytes.size());
      break;
    case CommandKind::Close:
      CloseFile();
      break;
    case CommandKind::Flush:
      break;
  }
}

void TAsyncFileStream::OpenFile(const std::filesystem::path& name) {
  // After an error the recording has a gap; the stream stays failed rather
  // than carry on in a new file as if nothing happened.
  if (Failed()) return;
  const int fd = creator_(name);
  if (fd < 0) {
    Fail("cannot create " + name.string(), -fd);
    return;
  }
  fd_ = fd;
  fileName_ = name;
}

size_t TAsyncFileStream::WriteToFile(const uint8_t* data, size_t n) {
  if (fd_ < 0 || Failed()) return 0;
  size_t done = 0;
  while (done < n) {
    // A short write is retried: the retry reports why (ENOSPC, EFBIG).
    const ssize_t r = ::write(fd_, data + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write " + fileName_.string(), errno);
      break;
    }
    if (r == 0) {
      Fail("cannot write " + fileName_.string(), EIO);
      break;
    }
    done += static_cast<size_t>(r);
    bytesWritten_.fetch_add(static_cast<uint64_t>(r), std::memory_order_relaxed);
  }
  return done;
}

void TAsyncFileStream::WriteToFileAt(uint64_t offset, const uint8_t* data, size_t n) {
  if (fd_ < 0 || Failed()) return;
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pwrite(fd_, data + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      Fail("cannot rewrite " + fileName_.string(), r < 0 ? errno : EIO);
      return;
    }
    done += static_cast<size_t>(r);
  }
}

void TAsyncFileStream::CloseFile() {
  if (fd_ < 0) return;
  // fdatasync, so that a write-back error (a full or failing disk, a pulled
  // USB stick) is reported now instead of being lost with the descriptor. It
  // runs here, on the writer, so the data thread never waits for it.
  // Files that cannot be synced (a device, a pipe) say EINVAL or EROFS.
  if (!Failed() && ::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS)
    Fail("cannot flush " + fileName_.string(), errno);
  // No retry on EINTR: Linux has closed the descriptor either way.
  if (::close(fd_) != 0 && errno != EINTR) Fail("cannot close " + fileName_.string(), errno);
  fd_ = -1;
}

void TAsyncFileStream::ReturnBlock(Block* block) {
  block->used = 0;
  {
    std::lock_guard lock(poolMutex_);
    free_.push_back(block);
    blocksFree_.store(static_cast<uint32_t>(free_.size()), std::memory_order_relaxed);
  }
  blockReturned_.notify_all();
}

void TAsyncFileStream::Fail(const std::string& what, int err) {
  std::lock_guard lock(errorMutex_);
  if (failed_.load(std::memory_order_relaxed)) return;  // the first error is the one that matters
  error_ = core::ErrnoText(what, err);
  errorNumber_ = err;
  {
    // Under the pool's lock, so a write waiting for room cannot miss it.
    std::lock_guard pool(poolMutex_);
    failed_.store(true, std::memory_order_release);
  }
  blockReturned_.notify_all();
}

// ---- Any thread -----------------------------------------------------------

std::string TAsyncFileStream::Error() const {
  std::lock_guard lock(errorMutex_);
  return error_;
}

int TAsyncFileStream::ErrorNumber() const {
  std::lock_guard lock(errorMutex_);
  return errorNumber_;
}

TAsyncFileStream::TStats TAsyncFileStream::Stats() const {
  TStats s;
  s.bytesWritten = bytesWritten_.load(std::memory_order_relaxed);
  s.bytesQueued = bytesQueued_.load(std::memory_order_relaxed);
  s.bytesLost = bytesLost_.load(std::memory_order_relaxed);
  s.writesDropped = writesDropped_.load(std::memory_order_relaxed);
  s.bytesDropped = bytesDropped_.load(std::memory_order_relaxed);
  s.blocksAllocated = blocksAllocated_.load(std::memory_order_relaxed);
  const uint32_t free = blocksFree_.load(std::memory_order_relaxed);
  s.blocksInUse = s.blocksAllocated > free ? s.blocksAllocated - free : 0;
  return s;
}

}  // namespace vantoro::record
