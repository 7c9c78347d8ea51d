#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "support/TempDir.h"

namespace vantoro::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::system_clock;

// 05.03.24 07:08:09.012 UTC
const system_clock::time_point kStart =
    sys_days{std::chrono::year{2024} / 3 / 5} + 7h + 8min + 9s + 12ms;
constexpr const char* kStartStamp = "05.03.24 07:08:09.012";
const std::string kIndent(37, ' ');

struct Base {
  virtual ~Base() = default;
};
struct TWidget : Base {};

namespace deep::inner {
struct TunerLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace deep::inner

template <class A, class B>
struct Pair {};

void UseTimeZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

// The lines of a log file; every line must end with CRLF.
std::vector<std::string> Lines(const fs::path& file) {
  std::string text = test::ReadText(file);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line in " << file << ": " << text.substr(pos, 80);
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

void MakeFile(const fs::path& file, uint64_t size) {
  { std::ofstream create(file, std::ios::binary); }
  fs::resize_file(file, size);
}

std::string Tail(const fs::path& file, size_t n) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(0, std::ios::end);
  auto size = static_cast<size_t>(in.tellg());
  size_t take = std::min(n, size);
  in.seekg(static_cast<std::streamoff>(size - take));
  std::string s(take, '\0');
  in.read(s.data(), static_cast<std::streamsize>(take));
  return s;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTimeZone("UTC"); }

  std::unique_ptr<core::TLog> MakeLog(core::LogSwitches switches = {}) {
    return MakeLogIn(dir.path(), switches);
  }
  std::unique_ptr<core::TLog> MakeLogIn(const fs::path& folder, core::LogSwitches switches = {}) {
    return std::make_unique<core::TLog>(folder, switches, clock.wall());
  }
  fs::path SubDir(const std::string& name) {
    fs::path p = dir / name;
    fs::create_directory(p);
    return p;
  }

  test::TempDir dir;
  core::ManualClock clock{kStart};
};

// ---------------------------------------------------------------------------

TEST(ReadLogSwitchesTest, RecognisesBothPrefixesAnyCase) {
  struct Case {
    std::vector<const char*> args;
    bool debug, osddebug;
  };
  const Case cases[] = {
      {{"vantoro"}, false, false},
      {{"vantoro", "-debug"}, true, false},
      {{"vantoro", "/DEBUG"}, true, false},
      {{"vantoro", "-OsdDebug"}, false, true},
      {{"vantoro", "/osddebug", "-Debug"}, true, true},
      {{"vantoro", "debug", "osddebug"}, false, false},        // no prefix
      {{"vantoro", "--debug", "-debugx", "-"}, false, false},  // not the word itself
      {{"/debug"}, false, false},                              // program path is not a switch
  };
  for (const Case& c : cases) {
    core::LogSwitches s = core::ReadLogSwitches(static_cast<int>(c.args.size()), c.args.data());
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    EXPECT_EQ(s.debug, c.debug);
    EXPECT_EQ(s.osddebug, c.osddebug);
  }
}

TEST(ClassNameOfTest, GivesUnqualifiedDemangledDynamicName) {
  struct LocalThing {};
  TWidget widget;
  const Base& asBase = widget;
  deep::inner::TunerLost lost("x");
  const std::exception& asException = lost;

  EXPECT_EQ(core::ClassNameOf(asBase), "TWidget");
  EXPECT_EQ(core::ClassNameOf(asException), "TunerLost");
  EXPECT_EQ(core::ClassNameOf(LocalThing{}), "LocalThing");
  EXPECT_EQ(core::ClassNameOf(typeid(std::out_of_range)), "out_of_range");
  EXPECT_EQ(core::ClassNameOf(typeid(int)), "int");
  EXPECT_EQ(core::ClassNameOf(typeid(Pair<deep::inner::TunerLost, TWidget>)),
            "Pair<vantoro::app::(anonymous namespace)::deep::inner::TunerLost, "
            "vantoro::app::(anonymous namespace)::TWidget>");
}

TEST(FormatLogStampTest, LocalDayMonthYearAndMilliseconds) {
  struct Case {
    const char* tz;
    system_clock::time_point t;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC", kStart, "05.03.24 07:08:09.012"},
      {"UTC", sys_days{std::chrono::year{2000} / 1 / 1}, "01.01.00 00:00:00.000"},
      {"UTC", sys_days{std::chrono::year{1999} / 12 / 31} + 23h + 59min + 59s + 999999us,
       "31.12.99 23:59:59.999"},
      {"UTC", sys_days{std::chrono::year{2024} / 11 / 20} + 13h + 5min + 7s + 40ms,
       "20.11.24 13:05:07.040"},
      // Local time, not UTC: two hours east rolls over into the next day.
      {"XXX-2", sys_days{std::chrono::year{2023} / 12 / 31} + 23h + 30min, "01.01.24 01:30:00.000"},
  };
  for (const Case& c : cases) {
    UseTimeZone(c.tz);
    EXPECT_EQ(core::FormatLogStamp(c.t), c.expected);
  }
  UseTimeZone("UTC");
}

// ---------------------------------------------------------------------------

TEST_F(LogTest, LevelsGoToTheirFileOrNowhere) {
  struct Case {
    int level;
    bool osddebug;
    int file;  // -1: not written
  };
  const Case cases[] = {
      {0, false, 0}, {0, true, 0},    {1, false, -1},  {1, true, 0},   {2, false, 0},
      {2, true, 0},  {100, false, 1}, {100, true, 1},  {99, true, -1}, {4, true, -1},
      {3, true, -1}, {-1, true, -1},  {101, true, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + (c.osddebug ? " osddebug" : ""));
    auto log = MakeLogIn(SubDir("case" + std::to_string(n++)), {false, c.osddebug});
    int index = -7;
    EXPECT_EQ(log->IsEnabled(c.level, &index), c.file >= 0);
    if (c.file >= 0) {
      EXPECT_EQ(index, c.file);
    }

    log->Log(c.level, "Name", "message");
    for (int f = 0; f < core::TLog::kFileCount; ++f) {
      bool written = fs::exists(log->FilePath(f)) && Lines(log->FilePath(f)).size() == 1;
      EXPECT_EQ(written, f == c.file) << "file " << f;
      if (f != c.file) {
        EXPECT_FALSE(fs::exists(log->FilePath(f))) << "file " << f;
      }
    }
  }
}

TEST_F(LogTest, FileNamesInTheFolder) {
  auto log = MakeLog();
  EXPECT_EQ(log->FilePath(0), dir / "Vantoro.log");
  EXPECT_EQ(log->FilePath(1), dir / "svcrec.log");
  EXPECT_EQ(log->BackupPath(0), dir / "Vantoro.bak");
  EXPECT_EQ(log->BackupPath(1), dir / "svcrec.bak");
  EXPECT_EQ(log->FilePath(2), fs::path());
}

TEST_F(LogTest, LineFormats) {
  TWidget widget;
  const Base* asBase = &widget;
  const TWidget* noWidget = nullptr;
  struct Case {
    const char* what;
    std::function<void(core::TLog&)> write;
    std::string body;  // the line after the stamp
  };
  const std::vector<Case> cases = {
      {"Log", [](core::TLog& l) { l.Log(0, "Tuner", "locked"); }, " Tuner                locked"},
      {"Log, name of 20", [](core::TLog& l) { l.Log(2, "ABCDEFGHIJKLMNOPQRST", "x"); },
       " ABCDEFGHIJKLMNOPQRST x"},
      {"Log, long name not cut", [](core::TLog& l) { l.Log(0, "ABCDEFGHIJKLMNOPQRSTUVWXY", "x"); },
       " ABCDEFGHIJKLMNOPQRSTUVWXY x"},
      {"Log, empty", [](core::TLog& l) { l.Log(0, "", ""); }, std::string(1 + 20 + 1, ' ')},
      {"LogText", [](core::TLog& l) { l.LogText(0, "TChannelList", "Load", "42 channels"); },
       " TChannelList         Load             42 channels"},
      {"LogText, long columns",
       [](core::TLog& l) { l.LogText(0, "TAVeryLongOriginClassName", "AVeryLongNameHere", "m"); },
       " TAVeryLongOriginClassName AVeryLongNameHere m"},
      {"LogText, no origin", [](core::TLog& l) { l.LogText(0, "", "Load", "m"); },
       " Load                 m"},
      {"LogObject", [&](core::TLog& l) { l.LogObject(0, asBase, "Paint", "done"); },
       " TWidget              Paint            done"},
      {"LogObject, no object", [&](core::TLog& l) { l.LogObject(0, noWidget, "Paint", "done"); },
       " Paint                done"},
      {"LogInt", [&](core::TLog& l) { l.LogInt(0, asBase, "Volume", -42); },
       " TWidget              Volume           -42"},
      {"LogInt, no object", [&](core::TLog& l) { l.LogInt(0, noWidget, "Volume", 2147483647); },
       " Volume               2147483647"},
      {"LogException",
       [](core::TLog& l) {
         l.LogException(2, "TRecorder", "Start", std::out_of_range("bad index"),
                        static_cast<uintptr_t>(0x12345678ABCDEF01ull));
       },
       " TRecorder            Start            out_of_range at ABCDEF01: bad index"},
      {"LogException, nested class, no origin, small address",
       [](core::TLog& l) { l.LogException(0, "", "Tune", deep::inner::TunerLost("no signal"), 0xbeef); },
       " Tune                 TunerLost at 0000BEEF: no signal"},
      {"continuation lines", [](core::TLog& l) { l.Log(0, "Multi", "one\ntwo\r\nthree\rfour"); },
       " Multi                one\r\n" + kIndent + "two\r\n" + kIndent + "three\r\n" + kIndent +
           "four"},
      {"continuation in three columns", [](core::TLog& l) { l.LogText(0, "TOrigin", "N", "a\nb"); },
       " TOrigin              N                a\r\n" + kIndent + "b"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto log = MakeLogIn(SubDir("case" + std::to_string(n++)));
    c.write(*log);
    log->Close();
    EXPECT_EQ(test::ReadText(log->FilePath(0)), kStartStamp + c.body + "\r\n");
  }
}

TEST_F(LogTest, HexDumpOfSixteenBytes) {
  const uint8_t bytes[16] = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xCD, 0xEF, 0xFF,
                             0x10, 0x20, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x9F};
  auto log = MakeLog();
  log->LogHex(0, "Packet", bytes, sizeof bytes);
  log->Close();
  EXPECT_EQ(test::ReadText(log->FilePath(0)),
            std::string(kStartStamp) + " Packet               count: 16\r\n" + kIndent +
                "00 01 7F 80 AB CD EF FF 10 20 3A 4B 5C 6D 7E \r\n" + kIndent + "9F \r\n");
}

TEST_F(LogTest, HexDumpBreaksAfterEveryFifteenthByte) {
  struct Case {
    size_t count;
    std::vector<size_t> perLine;
  };
  const Case cases[] = {{0, {}},       {1, {1}},       {15, {15}},
                        {16, {15, 1}}, {30, {15, 15}}, {31, {15, 15, 1}}};
  std::vector<uint8_t> bytes(31);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 17 + 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    fs::remove(dir / "Vantoro.log");
    auto log = MakeLog();
    log->LogHex(0, "Hex", bytes.data(), c.count);
    log->Close();
    auto lines = Lines(log->FilePath(0));
    ASSERT_EQ(lines.size(), 1 + c.perLine.size());
    EXPECT_EQ(lines[0],
              std::string(kStartStamp) + " Hex                  count: " + std::to_string(c.count));
    size_t next = 0;
    for (size_t i = 0; i < c.perLine.size(); ++i) {
      std::string expected = kIndent;
      for (size_t k = 0; k < c.perLine[i]; ++k, ++next) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", bytes[next]);
        expected += hex;
      }
      EXPECT_EQ(lines[1 + i], expected);
    }
  }
}

TEST_F(LogTest, StampFollowsTheClock) {
  auto log = MakeLog();
  log->Log(0, "A", "1");
  clock.advance(1h + 2min + 3s + 4ms + 999us);
  log->Log(0, "A", "2");
  clock.advance(24h);
  log->WriteRawLine(1, "raw line");
  log->Log(100, "B", "3");
  log->Close();
  EXPECT_EQ(Lines(log->FilePath(0)),
            (std::vector<std::string>{"05.03.24 07:08:09.012 A                    1",
                                      "05.03.24 08:10:12.016 A                    2"}));
  EXPECT_EQ(Lines(log->FilePath(1)),
            (std::vector<std::string>{"raw line", "06.03.24 08:10:12.016 B                    3"}));
}

TEST_F(LogTest, UrlUserInfoIsMaskedEverywhere) {
  auto log = MakeLog();
  log->Log(0, "Stream", "open http://user:secret@example.com:8080/live?x=1 now");
  log->LogText(100, "TRecorder", "rtsp://a:b@cam/x", "ok");
  log->LogException(0, "T", "E", std::runtime_error("failed for https://me:pw@host/path"));
  log->WriteRawLine(0, "raw udp://u:p@239.0.0.1:1234");
  log->Close();
  std::string main = test::ReadText(log->FilePath(0));
  std::string svc = test::ReadText(log->FilePath(1));
  for (const char* secret : {"secret", "user:", "me:pw", "u:p@"})
    EXPECT_EQ(main.find(secret), std::string::npos) << secret;
  EXPECT_EQ(svc.find("a:b"), std::string::npos);
  EXPECT_NE(main.find("open http://***@example.com:8080/live?x=1 now\r\n"), std::string::npos);
  EXPECT_NE(main.find("runtime_error at 00000000: failed for https://***@host/path\r\n"),
            std::string::npos);
  EXPECT_NE(main.find("\r\nraw udp://***@239.0.0.1:1234\r\n"), std::string::npos);
  EXPECT_NE(svc.find(" TRecorder            rtsp://***@cam/x ok\r\n"), std::string::npos);
}

TEST_F(LogTest, FilesAreCreatedPrivate) {
  const mode_t oldMask = ::umask(022);
  auto log = MakeLog();
  log->Log(0, "A", "x");
  log->Log(100, "B", "y");
  ::umask(oldMask);
  for (int f = 0; f < core::TLog::kFileCount; ++f) {
    struct stat st {};
    ASSERT_EQ(::stat(log->FilePath(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

TEST_F(LogTest, FileStaysOpenUntilClose) {
  auto log = MakeLog();
  log->Log(0, "A", "1");
  fs::rename(log->FilePath(0), dir / "moved.log");
  log->Log(0, "A", "2");  // still goes to the open file
  EXPECT_FALSE(fs::exists(log->FilePath(0)));
  EXPECT_EQ(Lines(dir / "moved.log").size(), 2u);

  log->Close();
  log->Log(0, "A", "3");  // reopens by name
  EXPECT_EQ(Lines(dir / "moved.log").size(), 2u);
  ASSERT_EQ(Lines(log->FilePath(0)).size(), 1u);
  EXPECT_EQ(Lines(log->FilePath(0))[0].substr(21), " A                    3");
}

TEST_F(LogTest, ExistingLogIsAppendedTo) {
  test::WriteText(dir / "Vantoro.log", "earlier\r\n");
  auto log = MakeLog();
  log->Log(0, "A", "1");
  log->Close();
  auto lines = Lines(log->FilePath(0));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
}

// Line written by Log(0, "Name", message) is 45 bytes plus the message.
constexpr uint64_t kLineOverhead = 21 + 1 + 20 + 1 + 2;

TEST_F(LogTest, RotatesAtTheSizeLimit) {
  const std::string message = "the line";
  const uint64_t lineSize = kLineOverhead + message.size();
  const uint64_t limit = core::TLog::kRotateSize;
  ASSERT_EQ(limit, 4194304u);
  struct Case {
    const char* what;
    uint64_t initial;
    uint64_t logSize;  // 0: no Vantoro.log afterwards
    uint64_t bakSize;  // 0: no Vantoro.bak afterwards
  };
  const Case cases[] = {
      {"ends exactly at the limit: kept", limit - lineSize, limit, 0},
      {"ends one byte past: moved with the line", limit - lineSize + 1, 0, limit + 1},
      {"exactly the limit is appended to, then moved", limit, 0, limit + lineSize},
      {"one byte over is moved when opened", limit + 1, lineSize, limit + 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path folder = SubDir("case" + std::to_string(n++));
    MakeFile(folder / "Vantoro.log", c.initial);
    test::WriteText(folder / "Vantoro.bak", "old backup\r\n");  // always replaced
    auto log = MakeLogIn(folder);
    log->Log(0, "Name", message);

    EXPECT_EQ(fs::exists(log->FilePath(0)), c.logSize != 0);
    if (c.logSize) {
      EXPECT_EQ(fs::file_size(log->FilePath(0)), c.logSize);
    }
    if (c.bakSize) {
      EXPECT_EQ(fs::file_size(log->BackupPath(0)), c.bakSize);
    } else {
      EXPECT_EQ(test::ReadText(log->BackupPath(0)), "old backup\r\n");
    }
    // Wherever the line went, it is whole and last.
    fs::path holder = c.logSize ? log->FilePath(0) : log->BackupPath(0);
    EXPECT_EQ(Tail(holder, lineSize),
              std::string(kStartStamp) + " Name                 " + message + "\r\n");
  }
}

TEST_F(LogTest, LongLineIsWrittenWholeThenTheNextStartsANewFile) {
  const uint64_t limit = core::TLog::kRotateSize;
  MakeFile(dir / "Vantoro.log", limit - 100);
  auto log = MakeLog();

  log->Log(0, "Small", "fits");  // 49 bytes: still below the limit
  EXPECT_FALSE(fs::exists(log->BackupPath(0)));
  const std::string big(1000, 'x');
  log->Log(0, "Big", big);  // crosses the limit: written whole, then moved
  EXPECT_FALSE(fs::exists(log->FilePath(0)));
  EXPECT_EQ(fs::file_size(log->BackupPath(0)), limit - 100 + 49 + kLineOverhead + big.size());
  EXPECT_EQ(Tail(log->BackupPath(0), big.size() + 2), big + "\r\n");

  log->Log(0, "Next", "line");
  EXPECT_EQ(Lines(log->FilePath(0)),
            std::vector<std::string>{std::string(kStartStamp) + " Next                 line"});
  struct stat st {};
  ASSERT_EQ(::stat(log->FilePath(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, ServiceRecordFileRotatesOnItsOwn) {
  MakeFile(dir / "svcrec.log", core::TLog::kRotateSize);
  MakeFile(dir / "Vantoro.log", core::TLog::kRotateSize);
  auto log = MakeLog();
  log->Log(100, "Svc", "record");
  EXPECT_TRUE(fs::exists(dir / "svcrec.bak"));
  EXPECT_FALSE(fs::exists(dir / "svcrec.log"));
  EXPECT_FALSE(fs::exists(dir / "Vantoro.bak"));
  EXPECT_EQ(fs::file_size(dir / "Vantoro.log"), core::TLog::kRotateSize);
}

TEST_F(LogTest, FailedMoveToBackupKeepsWriting) {
  // A folder in the way of the backup name makes the rename fail.
  fs::create_directory(dir / "Vantoro.bak");
  test::WriteText(dir / "Vantoro.bak" / "keep", "x");
  MakeFile(dir / "Vantoro.log", core::TLog::kRotateSize + 1);
  auto log = MakeLog();
  log->Log(0, "A", "1");
  log->Log(0, "A", "2");
  EXPECT_EQ(fs::file_size(log->FilePath(0)), core::TLog::kRotateSize + 1 + 2 * (kLineOverhead + 1));

  fs::remove_all(dir / "Vantoro.bak");
  log->Log(0, "A", "3");  // now it moves, with this line in it
  EXPECT_FALSE(fs::exists(log->FilePath(0)));
  EXPECT_EQ(Tail(log->BackupPath(0), 3), "3\r\n");
}

TEST_F(LogTest, UnopenableFolderDropsLinesAndRecovers) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> block;
  };
  const Case cases[] = {
      {"missing folder", [](const fs::path&) {}},
      {"folder is a file", [](const fs::path& p) { test::WriteText(p, "not a folder"); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path folder = dir / ("case" + std::to_string(n++));
    c.block(folder);
    auto log = MakeLogIn(folder);
    log->Log(0, "Lost", "1");
    log->Log(100, "Lost", "2");
    log->WriteRawLine(0, "lost raw");
    core::TErrorHandler(*log, clock.wall()).HandleException(std::runtime_error("x"), "TMain", "Main");

    fs::remove(folder);
    fs::create_directory(folder);
    log->Log(0, "Kept", "3");
    log->Log(100, "Kept", "4");
    ASSERT_EQ(Lines(log->FilePath(0)).size(), 1u);
    EXPECT_NE(Lines(log->FilePath(0))[0].find("Kept"), std::string::npos);
    ASSERT_EQ(Lines(log->FilePath(1)).size(), 1u);
    EXPECT_NE(Lines(log->FilePath(1))[0].find("Kept"), std::string::npos);
  }
}

TEST_F(LogTest, ConcurrentWritersOnlyProduceWholeLines) {
  // Start close to the limit so that the move to the backup happens while
  // the threads write.
  constexpr int kFiller = 41900;  // 100-byte lines
  {
    std::string fill;
    for (int i = 0; i < kFiller; ++i) fill += std::string(98, 'f') + "\r\n";
    test::WriteText(dir / "Vantoro.log", fill);
  }
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  auto log = MakeLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string message = "thread " + std::to_string(t) + " line " + std::to_string(i);
        log->Log(0, "Worker", message + "\nsecond part");
        log->LogText(100, "TWorker", "Svc", message);
        clock.advance(1ms);
      }
    });
  }
  for (auto& th : threads) th.join();
  log->Close();

  ASSERT_TRUE(fs::exists(log->BackupPath(0)));
  auto lines = Lines(log->BackupPath(0));
  auto after = Lines(log->FilePath(0));
  lines.insert(lines.end(), after.begin(), after.end());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kFiller + 2 * kThreads * kPerThread));
  for (int i = 0; i < kFiller; ++i) ASSERT_EQ(lines[i], std::string(98, 'f'));

  // Every entry whole, each exactly once, each thread's in order, stamps never going back.
  std::map<int, int> nextOf;
  std::string lastTime;
  for (size_t i = kFiller; i < lines.size(); i += 2) {
    const std::string& line = lines[i];
    ASSERT_EQ(lines[i + 1], kIndent + "second part") << i;
    int t = -1, n = -1;
    char tail = 0;
    ASSERT_EQ(
        line.size() > 43 ? std::sscanf(line.c_str() + 43, "thread %d line %d%c", &t, &n, &tail) : 0,
        2)
        << line;
    ASSERT_EQ(line.substr(21, 22), " Worker               ") << line;
    EXPECT_EQ(line,
              line.substr(0, 43) + "thread " + std::to_string(t) + " line " + std::to_string(n));
    EXPECT_EQ(n, nextOf[t]++) << line;
    std::string time = line.substr(9, 12);
    EXPECT_LE(lastTime, time) << line;
    lastTime = time;
  }
  EXPECT_EQ(nextOf.size(), static_cast<size_t>(kThreads));

  auto svc = Lines(log->FilePath(1));
  ASSERT_EQ(svc.size(), static_cast<size_t>(kThreads * kPerThread));
  std::map<int, int> svcNext;
  for (const std::string& line : svc) {
    int t = -1, n = -1;
    ASSERT_EQ(line.substr(21, 39), " TWorker              Svc              ") << line;
    ASSERT_EQ(std::sscanf(line.c_str() + 60, "thread %d line %d", &t, &n), 2) << line;
    EXPECT_EQ(n, svcNext[t]++) << line;
  }
}

// ---------------------------------------------------------------------------

TEST(AppLogTest, WritesNothingUntilInstalled) {
  test::TempDir dir;
  core::ManualClock clock(kStart);
  core::SetAppLog(nullptr);
  EXPECT_FALSE(core::AppLog().IsEnabled(0));
  EXPECT_EQ(core::AppLog().FilePath(0), fs::path());
  core::AppLog().Log(0, "Nothing", "here");  // must not write anywhere or crash

  core::SetAppLog(std::make_unique<core::TLog>(dir.path(), core::LogSwitches{}, clock.wall()));
  EXPECT_TRUE(core::AppLog().IsEnabled(0));
  core::AppLog().Log(0, "Installed", "yes");
  EXPECT_EQ(Lines(dir / "Vantoro.log").size(), 1u);

  core::SetAppLog(nullptr);
  EXPECT_FALSE(core::AppLog().IsEnabled(0));
}

// ---------------------------------------------------------------------------

TEST(TErrorHandlerTest, LineFormat) {
  UseTimeZone("UTC");
  struct Case {
    std::optional<std::string_view> component;
    uintptr_t address;
    const char* expected;
  };
  const Case cases[] = {
      {"MainForm", 0x7F00DEADBEEF,
       "05.03.24 07:08:09.012 EAccessViolation raised by instance MainForm of class TMainForm at "
       "00007F00DEADBEEF:Access violation"},
      {"", 0,
       "05.03.24 07:08:09.012 EAccessViolation raised by instance of class TMainForm at "
       "0000000000000000:Access violation"},
      {std::nullopt, 0x1234,
       "05.03.24 07:08:09.012 EAccessViolation raised by instanceNon Class Object of class "
       "TMainForm at 0000000000001234:Access violation"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::TErrorHandler::FormatLine(kStart, "EAccessViolation", "TMainForm", c.component,
                                        c.address, "Access violation"),
              c.expected);
  }
}

TEST_F(LogTest, ErrorHandlerWritesThroughTheOpenMainLog) {
  auto log = MakeLog();
  core::TErrorHandler handler(*log, clock.wall());
  log->Log(0, "Before", "1");  // the log now holds the file open
  clock.advance(5ms);
  handler.HandleException(deep::inner::TunerLost("no lock on http://u:pw@tuner/"), "TTuner",
                          std::nullopt, 0xABC);
  handler.HandleException(std::logic_error("bad"), "TPlayer", "Player1");
  log->Log(0, "After", "2");
  log->Close();
  EXPECT_EQ(Lines(log->FilePath(0)),
            (std::vector<std::string>{
                "05.03.24 07:08:09.012 Before               1",
                "05.03.24 07:08:09.017 TunerLost raised by instanceNon Class Object of class "
                "TTuner at 0000000000000ABC:no lock on http://***@tuner/",
                "05.03.24 07:08:09.017 logic_error raised by instance Player1 of class TPlayer "
                "at 0000000000000000:bad",
                "05.03.24 07:08:09.017 After                2"}));
  EXPECT_FALSE(fs::exists(log->FilePath(1)));
}

}  // namespace
}  // namespace vantoro::app
