// The recording file stream: order and completeness across blocks, refusal of
// existing files, real write faults (a full device, a file-size limit), a
// stalled writer with a small pool, rewriting in place, and a producer racing
// a statistics reader.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "record/AsyncFileStream.h"
#include "support/TempDir.h"

namespace {

using vantoro::record::TAsyncFileStream;
using vantoro::test::ReadText;
using vantoro::test::TempDir;
using vantoro::test::WriteText;
using Bytes = std::vector<uint8_t>;

constexpr size_t kPacket = 188;

// Distinct content for every write, so a lost, repeated or reordered write
// shows in the file.
Bytes Unit(uint32_t index, size_t size) {
  Bytes b(size);
  uint32_t x = index * 2654435761u + 12345u;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

std::string Why(int err) { return std::strerror(err); }

struct Mode {
  const char* name;
  size_t blockSize;
  uint64_t budget;  // 0: synchronous
};

const Mode kModes[] = {
    {"synchronous", 24576, 0},
    {"asynchronous", 24576, 1 << 20},
};

// ---- Order and completeness -------------------------------------------------

TEST(AsyncFileStream, BytesLandInOrderAndComplete) {
  struct Case {
    const char* name;
    size_t blockSize;
    uint64_t budget;
    std::vector<size_t> sizes;  // repeated `repeat` times
    int repeat;
  };
  const Case cases[] = {
      {"packets, synchronous", 24576, 0, {kPacket}, 2000},
      {"packets, large blocks", 524288, 100u << 20, {kPacket}, 20000},
      {"packets, block a multiple of the packet", 24 * kPacket, 1 << 20, {kPacket}, 2000},
      // Writes larger than a block span several blocks.
      {"odd sizes across blocks", 1000, 2u << 20, {1, 7, 188, 999, 1000, 1001, 2500, 13}, 300},
      {"odd sizes, synchronous", 1000, 0, {1, 7, 188, 999, 1000, 1001, 2500, 13}, 300},
      {"one-byte blocks", 1, 1u << 16, {1, 3, 188}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "rec.ts";
    Bytes expected;
    {
      TAsyncFileStream stream(c.blockSize, c.budget);
      stream.Open(file);
      uint32_t index = 0;
      for (int r = 0; r < c.repeat; ++r) {
        for (size_t size : c.sizes) {
          const Bytes unit = Unit(index++, size);
          // Each budget holds the whole recording, so however far the writer
          // lags every write must be taken.
          ASSERT_TRUE(stream.Write(unit.data(), unit.size())) << "write " << index;
          Append(expected, unit);
        }
      }
      ASSERT_TRUE(stream.Close().ok()) << stream.Error();
      const auto stats = stream.Stats();
      EXPECT_EQ(stats.bytesWritten, expected.size());
      EXPECT_EQ(stats.bytesQueued, 0u);
      EXPECT_EQ(stats.writesDropped, 0u);
      EXPECT_EQ(stats.blocksInUse, 0u);
      EXPECT_LE(uint64_t{stats.blocksAllocated} * c.blockSize, std::max<uint64_t>(c.budget, c.blockSize));
    }
    EXPECT_TRUE(AsText(expected) == ReadText(file)) << "file content differs";
  }
}

TEST(AsyncFileStream, DestructionWritesWhatIsQueued) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    Bytes expected;
    {
      TAsyncFileStream stream(mode.blockSize, mode.budget);
      stream.Open(dir / "rec.ts");
      for (uint32_t i = 0; i < 1000; ++i) {
        const Bytes unit = Unit(i, kPacket);
        ASSERT_TRUE(stream.Write(unit.data(), unit.size()));
        Append(expected, unit);
      }
    }
    EXPECT_TRUE(AsText(expected) == ReadText(dir / "rec.ts"));
  }
}

TEST(AsyncFileStream, OpenClosesThePreviousFileAndContinuesInTheNext) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    Bytes first, second;
    TAsyncFileStream stream(mode.blockSize, mode.budget);
    stream.Open(dir / "rec.ts");
    for (uint32_t i = 0; i < 300; ++i) {
      const Bytes unit = Unit(i, kPacket);
      ASSERT_TRUE(stream.Write(unit.data(), unit.size()));
      Append(first, unit);
    }
    stream.Open(dir / "rec-01.ts");
    for (uint32_t i = 300; i < 500; ++i) {
      const Bytes unit = Unit(i, kPacket);
      ASSERT_TRUE(stream.Write(unit.data(), unit.size()));
      Append(second, unit);
    }
    ASSERT_TRUE(stream.Close().ok()) << stream.Error();
    EXPECT_TRUE(AsText(first) == ReadText(dir / "rec.ts"));
    EXPECT_TRUE(AsText(second) == ReadText(dir / "rec-01.ts"));
    EXPECT_EQ(stream.BytesWritten(), first.size() + second.size());
  }
}

TEST(AsyncFileStream, WritesWithoutAnOpenFileAreRefusedAndCounted) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    TAsyncFileStream stream(mode.blockSize, mode.budget);
    const Bytes unit = Unit(0, kPacket);
    EXPECT_FALSE(stream.Write(unit.data(), unit.size()));
    stream.Open(dir / "rec.ts");
    EXPECT_TRUE(stream.Write(unit.data(), unit.size()));
    ASSERT_TRUE(stream.Close().ok());
    EXPECT_FALSE(stream.Write(unit.data(), unit.size()));
    EXPECT_EQ(stream.Stats().writesDropped, 2u);
    EXPECT_EQ(stream.Stats().bytesDropped, 2 * kPacket);
    EXPECT_EQ(ReadText(dir / "rec.ts").size(), kPacket);
  }
}

// ---- Existing files ---------------------------------------------------------

TEST(AsyncFileStream, AnExistingFileIsNeverOverwritten) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    const auto file = dir / "08-15 20-15-00_News.ts";
    WriteText(file, "an earlier recording");
    TAsyncFileStream stream(mode.blockSize, mode.budget);
    stream.Open(file);
    const Bytes unit = Unit(0, kPacket);
    for (int i = 0; i < 500; ++i) (void)stream.Write(unit.data(), unit.size());
    const auto status = stream.Close();
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(stream.Failed());
    EXPECT_EQ(stream.ErrorNumber(), EEXIST);
    EXPECT_NE(status.message().find(file.string()), std::string::npos) << status.message();
    EXPECT_NE(status.message().find(Why(EEXIST)), std::string::npos) << status.message();
    EXPECT_EQ(stream.BytesWritten(), 0u);
    EXPECT_EQ(ReadText(file), "an earlier recording");
  }
}

TEST(AsyncFileStream, CreatedFilesAreReadableByOthers) {
  TempDir dir;
  const mode_t old = ::umask(022);
  {
    TAsyncFileStream stream(4096, 0);
    stream.Open(dir / "rec.ts");
    ASSERT_TRUE(stream.Close().ok());
  }
  ::umask(old);
  EXPECT_EQ(std::filesystem::status(dir / "rec.ts").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

// ---- Real write faults --------------------------------------------------------

// /dev/full exists, so the exclusive create cannot open it; this creator
// stands in for a file on a disk that has just filled up.
int OpenDevFull(const std::filesystem::path&) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

TEST(AsyncFileStream, AFullDiskIsReportedAndLaterWritesAreDroppedAndCounted) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    TAsyncFileStream stream(mode.blockSize, mode.budget, OpenDevFull);
    stream.Open("/recordings/full.ts");
    // Enough to fill a block, so the writer meets the full disk.
    int accepted = 0;
    for (uint32_t i = 0; i < 200; ++i) {
      const Bytes unit = Unit(i, kPacket);
      accepted += stream.Write(unit.data(), unit.size()) ? 1 : 0;
    }
    const auto flushed = stream.Flush();
    ASSERT_FALSE(flushed.ok());
    EXPECT_TRUE(stream.Failed());
    EXPECT_EQ(stream.ErrorNumber(), ENOSPC);
    EXPECT_NE(stream.Error().find("/recordings/full.ts"), std::string::npos) << stream.Error();
    EXPECT_NE(stream.Error().find(Why(ENOSPC)), std::string::npos) << stream.Error();
    EXPECT_EQ(flushed.message(), stream.Error());

    const auto before = stream.Stats();
    EXPECT_EQ(before.bytesWritten, 0u);
    // What was accepted and never reached the disk is accounted for.
    EXPECT_EQ(before.bytesLost + before.bytesDropped, 200 * kPacket);
    EXPECT_EQ(before.writesDropped, uint64_t(200 - accepted));
    for (uint32_t i = 0; i < 50; ++i) {
      const Bytes unit = Unit(i, kPacket);
      EXPECT_FALSE(stream.Write(unit.data(), unit.size()));
    }
    const auto after = stream.Stats();
    EXPECT_EQ(after.writesDropped - before.writesDropped, 50u);
    EXPECT_EQ(after.bytesDropped - before.bytesDropped, 50 * kPacket);
    EXPECT_EQ(after.bytesWritten, 0u);
    // Later files are not started: the first error stands.
    stream.Open("/recordings/full-01.ts");
    EXPECT_FALSE(stream.Write(Unit(0, kPacket).data(), kPacket));
    EXPECT_NE(stream.Close().message().find("/recordings/full.ts"), std::string::npos);
  }
}

// Lowers the file-size limit of this process with SIGXFSZ ignored, so a write
// past it fails with EFBIG (as on a FAT32 disk at 4 GiB) instead of killing
// the test; both are restored when the guard goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &oldAction_);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  struct sigaction oldAction_ {};
  bool ok_ = false;
};

TEST(AsyncFileStream, AFileSizeLimitIsReportedAndOnlyWhatReachedTheFileCounts) {
  constexpr rlim_t kLimit = 10007;  // not a multiple of the packet or the block
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    const auto file = dir / "rec.ts";
    Bytes accepted;
    TAsyncFileStream stream(4096, mode.budget);
    {
      FileSizeLimit limit(kLimit);
      ASSERT_TRUE(limit.ok());
      stream.Open(file);
      for (uint32_t i = 0; i < 100; ++i) {
        const Bytes unit = Unit(i, kPacket);
        if (stream.Write(unit.data(), unit.size())) Append(accepted, unit);
      }
      (void)stream.Close();
    }
    EXPECT_TRUE(stream.Failed());
    EXPECT_EQ(stream.ErrorNumber(), EFBIG);
    EXPECT_NE(stream.Error().find(file.string()), std::string::npos) << stream.Error();
    EXPECT_NE(stream.Error().find(Why(EFBIG)), std::string::npos) << stream.Error();
    const std::string content = ReadText(file);
    EXPECT_EQ(content.size(), kLimit);
    EXPECT_EQ(stream.BytesWritten(), kLimit);
    EXPECT_TRUE(content == AsText(accepted).substr(0, kLimit));
    const auto stats = stream.Stats();
    EXPECT_EQ(stats.bytesWritten + stats.bytesLost, accepted.size());
    EXPECT_EQ(accepted.size() + stats.bytesDropped, 100 * kPacket);
  }
}

// ---- A stalled writer ---------------------------------------------------------

TEST(AsyncFileStream, AStalledWriterMakesTheProducerDropWholeWritesNeverWait) {
  constexpr size_t kBlock = 1000;
  constexpr uint64_t kBudget = 3000;  // three blocks
  TempDir dir;
  const auto file = dir / "rec.ts";
  TAsyncFileStream stream(kBlock, kBudget);
  stream.HoldWriterForTest(true);
  stream.Open(file);

  // Packets and packs of mixed sizes, one larger than the whole budget; with
  // the writer held nothing frees a block, so the pool fills and stays full.
  const size_t sizes[] = {188, 188, 700, 188, 2048, 188, 4000, 188, 999, 13};
  Bytes written;
  uint64_t acceptedBytes = 0, dropped = 0, droppedBytes = 0;
  uint32_t index = 0;
  for (int round = 0; round < 20; ++round) {
    for (size_t size : sizes) {
      const Bytes unit = Unit(index++, size);
      if (stream.Write(unit.data(), unit.size())) {
        Append(written, unit);
        acceptedBytes += size;
      } else {
        ++dropped;
        droppedBytes += size;
      }
    }
  }
  auto stats = stream.Stats();
  EXPECT_GT(dropped, 0u);
  EXPECT_LE(acceptedBytes, kBudget);
  // The pool is used up before writes are refused: less room is left than
  // the smallest write needs.
  EXPECT_GT(acceptedBytes, kBudget - 13);
  EXPECT_EQ(stats.writesDropped, dropped);
  EXPECT_EQ(stats.bytesDropped, droppedBytes);
  EXPECT_EQ(stats.bytesQueued, acceptedBytes);
  EXPECT_EQ(stats.blocksAllocated, 3u);
  EXPECT_EQ(stats.blocksInUse, 3u);
  EXPECT_EQ(stats.bytesWritten, 0u);

  // Once the disk catches up, writes are taken again.
  stream.HoldWriterForTest(false);
  ASSERT_TRUE(stream.Flush().ok()) << stream.Error();
  EXPECT_EQ(stream.BytesWritten(), acceptedBytes);
  for (uint32_t i = 0; i < 10; ++i) {
    const Bytes unit = Unit(index++, kPacket);
    ASSERT_TRUE(stream.Write(unit.data(), unit.size()));
    Append(written, unit);
  }
  ASSERT_TRUE(stream.Close().ok()) << stream.Error();
  stats = stream.Stats();
  EXPECT_EQ(stats.writesDropped, dropped);
  EXPECT_EQ(stats.bytesQueued, 0u);
  EXPECT_LE(uint64_t{stats.blocksAllocated} * kBlock, kBudget);
  // Exactly the accepted writes, each whole, in order.
  EXPECT_TRUE(AsText(written) == ReadText(file));
}

// ---- Rewriting in place -------------------------------------------------------

TEST(AsyncFileStream, WriteAtRewritesBytesInPlace) {
  const std::string header = "bit rate";
  struct Case {
    const char* name;
    size_t blockSize;
    uint64_t budget;
    uint64_t offset;  // where the rewrite goes
    uint32_t before;  // packets written before it
  };
  const Case cases[] = {
      {"synchronous", 4096, 0, 190, 40},
      {"asynchronous, bytes already on the disk", 1000, 64000, 190, 40},
      // Still in the block being filled when rewritten.
      {"asynchronous, bytes not yet queued", 524288, 1 << 20, 7000, 40},
      {"asynchronous, last bytes of the file", 1000, 64000, 40 * kPacket - 8, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TAsyncFileStream stream(c.blockSize, c.budget);
    stream.Open(dir / "rec.mpg");
    Bytes expected;
    uint32_t i = 0;
    for (; i < c.before; ++i) {
      const Bytes unit = Unit(i, kPacket);
      ASSERT_TRUE(stream.Write(unit.data(), unit.size()));
      Append(expected, unit);
    }
    ASSERT_TRUE(stream.WriteAt(c.offset, header.data(), header.size()));
    std::copy(header.begin(), header.end(), expected.begin() + static_cast<ptrdiff_t>(c.offset));
    // A range beyond what was written is refused.
    EXPECT_FALSE(stream.WriteAt(expected.size() - 4, header.data(), header.size()));
    for (; i < c.before + 20; ++i) {
      const Bytes unit = Unit(i, kPacket);
      ASSERT_TRUE(stream.Write(unit.data(), unit.size()));
      Append(expected, unit);
    }
    ASSERT_TRUE(stream.Close().ok()) << stream.Error();
    EXPECT_TRUE(AsText(expected) == ReadText(dir / "rec.mpg"));
    EXPECT_EQ(stream.BytesWritten(), expected.size());
  }
}

// ---- Threads ------------------------------------------------------------------

TEST(AsyncFileStream, AProducerAndAStatisticsReaderRunSideBySide) {
  TempDir dir;
  const auto file = dir / "rec.ts";
  constexpr uint32_t kWrites = 100000;
  TAsyncFileStream stream(24576, 1 << 20);
  stream.Open(file);

  std::atomic<bool> done{false};
  std::atomic<bool> reading{false};
  uint64_t accepted = 0;
  std::thread producer([&] {
    // On a busy machine the producer could otherwise finish before the
    // reader has looked once.
    while (!reading.load()) std::this_thread::yield();
    Bytes unit(kPacket);
    for (uint32_t i = 0; i < kWrites; ++i) {
      std::memcpy(unit.data(), &i, sizeof i);
      if (stream.Write(unit.data(), unit.size())) accepted += kPacket;
    }
    done.store(true);
  });
  uint64_t lastWritten = 0, reads = 0;
  bool monotonic = true, withinPool = true;
  while (!done.load()) {
    const auto s = stream.Stats();
    monotonic &= s.bytesWritten >= lastWritten;
    withinPool &= s.blocksInUse <= s.blocksAllocated && s.blocksAllocated * 24576ull <= (1u << 20);
    lastWritten = s.bytesWritten;
    (void)stream.Failed();
    ++reads;
    reading.store(true);
  }
  producer.join();
  EXPECT_TRUE(monotonic);
  EXPECT_TRUE(withinPool);
  EXPECT_GT(reads, 0u);
  ASSERT_TRUE(stream.Close().ok()) << stream.Error();
  const auto s = stream.Stats();
  EXPECT_EQ(s.bytesWritten, accepted);
  EXPECT_EQ(accepted + s.bytesDropped, uint64_t{kWrites} * kPacket);
  EXPECT_EQ(std::filesystem::file_size(file), accepted);
}

}  // namespace

namespace {

// A source that can wait (a file read at full speed) is held back while the
// disk is stalled, and nothing is dropped.
TEST(AsyncFileStream, WaitingForRoomHoldsTheProducerInsteadOfDropping) {
  constexpr size_t kBlock = 1000;
  constexpr uint64_t kBudget = 3000;
  constexpr uint32_t kUnits = 60;  // 11,280 bytes: almost four times the pool
  TempDir dir;
  const auto file = dir / "rec.ts";
  TAsyncFileStream stream(kBlock, kBudget);
  stream.SetWaitForRoom(true);
  stream.HoldWriterForTest(true);
  stream.Open(file);
  std::atomic<uint32_t> taken{0};
  std::thread producer([&] {
    for (uint32_t i = 0; i < kUnits; ++i) {
      const Bytes unit = Unit(i, kPacket);
      if (stream.Write(unit.data(), unit.size())) ++taken;
    }
  });
  // The pool is as full as the stalled disk allows; the producer can only
  // wait or drop now.
  while (stream.Stats().bytesQueued + kPacket <= kBudget) std::this_thread::yield();
  EXPECT_EQ(stream.Stats().writesDropped, 0u);
  stream.HoldWriterForTest(false);
  producer.join();
  ASSERT_TRUE(stream.Close().ok()) << stream.Error();
  EXPECT_EQ(taken.load(), kUnits);
  EXPECT_EQ(stream.Stats().writesDropped, 0u);
  Bytes expected;
  for (uint32_t i = 0; i < kUnits; ++i) Append(expected, Unit(i, kPacket));
  EXPECT_EQ(ReadText(file), AsText(expected));
}

// A write waiting for room is let go when the disk fails instead of waiting
// for ever.
TEST(AsyncFileStream, AWriteWaitingForRoomEndsWhenTheDiskFails) {
  TAsyncFileStream stream(1000, 3000, OpenDevFull);
  stream.SetWaitForRoom(true);
  stream.Open("full");
  uint32_t refused = 0;
  for (uint32_t i = 0; i < 100; ++i) {
    const Bytes unit = Unit(i, 1000);
    if (!stream.Write(unit.data(), unit.size())) ++refused;
  }
  EXPECT_TRUE(stream.Failed());
  EXPECT_GT(refused, 0u);
  EXPECT_NE(stream.Error().find("No space left"), std::string::npos) << stream.Error();
}

}  // namespace
