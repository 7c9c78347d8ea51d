// The reading thread of file playback: whole blocks in order, a finished
// file to its last byte, a growing file followed, seeks kept in the file.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "support/TempDir.h"
#include "ts/AsyncFileReader.h"

namespace {

using vantoro::test::TempDir;
using vantoro::ts::TAsyncFileReader;

std::string Pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

// Collects what the reader delivers; waits for a byte count without sleeping.
struct Sink {
  void Take(const uint8_t* d, size_t n) {
    std::lock_guard lock(mutex);
    data.append(reinterpret_cast<const char*>(d), n);
    sizes.push_back(n);
    arrived.notify_all();
  }
  bool WaitFor(size_t bytes) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return data.size() >= bytes; });
  }
  std::mutex mutex;
  std::condition_variable arrived;
  std::string data;
  std::vector<size_t> sizes;
};

TEST(AsyncFileReaderTest, AFinishedFileIsDeliveredToItsLastByte) {
  TempDir dir;
  const std::string content = Pattern(12032 * 3 + 500);
  vantoro::test::WriteText(dir / "a.ts", content);
  TAsyncFileReader reader(dir / "a.ts", 12032, false);
  ASSERT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.FileSize(), content.size());
  Sink sink;
  reader.SetCallback([&](const uint8_t* d, size_t n) { sink.Take(d, n); });
  ASSERT_TRUE(reader.WaitUntilEnd(std::chrono::seconds(20)));
  std::lock_guard lock(sink.mutex);
  EXPECT_EQ(sink.data, content);
  EXPECT_EQ(sink.sizes, (std::vector<size_t>{12032, 12032, 12032, 500}));
}

TEST(AsyncFileReaderTest, AGrowingFileIsFollowed) {
  TempDir dir;
  const std::string first = Pattern(8192), second = Pattern(8192, 3);
  vantoro::test::WriteText(dir / "timeshift.ts", first);
  TAsyncFileReader reader(dir / "timeshift.ts", 4096, true);
  Sink sink;
  reader.SetCallback([&](const uint8_t* d, size_t n) { sink.Take(d, n); });
  ASSERT_TRUE(sink.WaitFor(first.size()));
  {
    std::ofstream out(dir / "timeshift.ts", std::ios::binary | std::ios::app);
    out << second;
  }
  ASSERT_TRUE(sink.WaitFor(first.size() + second.size()));
  EXPECT_FALSE(reader.AtEnd());
  std::lock_guard lock(sink.mutex);
  EXPECT_EQ(sink.data, first + second);
}

TEST(AsyncFileReaderTest, SeeksStayInTheFileOnPacketBoundaries) {
  TempDir dir;
  vantoro::test::WriteText(dir / "a.ts", Pattern(3 * 1048576));
  // A file still being written keeps 1 MiB before its end; a finished one
  // can be sought to its last packet (a small file would otherwise always
  // start again from the beginning).
  TAsyncFileReader reader(dir / "a.ts", 188 * 64, /*growing=*/true);
  TAsyncFileReader finished(dir / "a.ts", 188 * 64, /*growing=*/false);
  const struct {
    uint64_t to, at, finishedAt;
  } cases[] = {
      {0, 0, 0},
      {1000, 940, 940},
      {1048576 + 100, 1048576 + 100 - (1048576 + 100) % 188, 1048576 + 100 - (1048576 + 100) % 188},
      {10 * 1048576, 2 * 1048576 - (2 * 1048576) % 188, 3 * 1048576 - (3 * 1048576) % 188},
  };
  for (const auto& c : cases) {
    reader.Seek(c.to);
    EXPECT_EQ(reader.Position(), c.at) << c.to;
    finished.Seek(c.to);
    EXPECT_EQ(finished.Position(), c.finishedAt) << c.to;
  }
  // Delivery starts where the seek put it.
  Sink sink;
  reader.Seek(188 * 1000);
  reader.SetCallback([&](const uint8_t* d, size_t n) { sink.Take(d, n); });
  ASSERT_TRUE(sink.WaitFor(188 * 64));
  reader.SetCallback(nullptr);
  std::lock_guard lock(sink.mutex);
  EXPECT_EQ(sink.data.substr(0, 188 * 64), Pattern(3 * 1048576).substr(188 * 1000, 188 * 64));
}

TEST(AsyncFileReaderTest, AMissingFile) {
  TempDir dir;
  TAsyncFileReader reader(dir / "none.ts", 12032, false);
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(reader.FileSize(), 1u);  // positions divide by it
}

}  // namespace
