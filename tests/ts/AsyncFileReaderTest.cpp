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
  TAsyncFileReader reader(dir / "a.ts", 188 * 64, false);
  const struct {
    uint64_t to, at;
  } cases[] = {
      {0, 0}, {1000, 940}, {1048576 + 100, 1048576 + 100 - (1048576 + 100) % 188},
      {10 * 1048576, 2 * 1048576 - (2 * 1048576) % 188},  // at most 1 MiB before the end
  };
  for (const auto& c : cases) {
    reader.Seek(c.to);
    EXPECT_EQ(reader.Position(), c.at) << c.to;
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
