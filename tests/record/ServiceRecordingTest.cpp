// Recording one service of a multiplex from the device's packets: the
// recorder starts with the PMT, and the packets that came before it are in
// the file, in order; what the pre-roll cannot hold is counted.

#include "record/ServiceRecording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/PacketFilter.h"
#include "support/TempDir.h"

namespace {

using vantoro::test::PacketsOfPIDs;

using namespace vantoro::record;
using vantoro::test::ReadText;
using vantoro::test::TempDir;

// test-064-head.ts: service 1, PMT PID 0x1000, H.264 on 0x100, MPEG audio on 0x101.
std::string Capture() { return ReadText(std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/test-064-head.ts"); }

void PushAll(TServiceRecording& s, const std::string& ts) {
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) s.PushPacket(reinterpret_cast<const uint8_t*>(ts.data() + i));
}

TEST(ServiceRecordingTest, StartsWithThePMTAndKeepsWhatCameBefore) {
  TempDir dir;
  TRecorder recorder;
  std::vector<TServiceRecording::TStartInfo> starts;
  TServiceRecording service(1, recorder, [&](const TServiceRecording::TStartInfo& info) {
    starts.push_back(info);
    return dir.path() / "rec.ts";
  });
  const std::string capture = Capture();
  PushAll(service, capture);
  ASSERT_EQ(service.State(), TServiceRecording::TState::Recording);
  ASSERT_TRUE(recorder.Stop()) << recorder.Error();
  ASSERT_EQ(starts.size(), 1u);
  std::vector<int> pids;
  for (const auto& p : starts[0].pids) pids.push_back(p.PID);
  EXPECT_EQ(pids, (std::vector<int>{0, 0x1000, 0x100, 0x101}));
  EXPECT_EQ(ReadText(dir.path() / "rec.ts"), PacketsOfPIDs(capture, {0, 0x1000, 0x100, 0x101}));
  EXPECT_EQ(service.PrerollDropped(), 0u);
}

TEST(ServiceRecordingTest, TheServiceNameComesFromTheSDTWhenItCameFirst) {
  const std::string capture = Capture();
  // The SDT moved to the front: its name is known when the PMT arrives.
  const std::string sdtFirst = PacketsOfPIDs(capture, {0x11}) + capture;
  for (const auto& [what, stream, name] :
       {std::tuple{"SDT first", sdtFirst, std::string("Big Buck Bunny, Sunflower version")},
        std::tuple{"no SDT", PacketsOfPIDs(capture, {0, 0x1000, 0x100, 0x101}), std::string()}}) {
    SCOPED_TRACE(what);
    TempDir dir;
    TRecorder recorder;
    std::string seen = "<not started>";
    TServiceRecording service(1, recorder, [&](const TServiceRecording::TStartInfo& info) {
      seen = info.serviceName;
      return dir.path() / "rec.ts";
    });
    PushAll(service, stream);
    recorder.Stop();
    EXPECT_EQ(seen, name);
  }
}

TEST(ServiceRecordingTest, RefusalsAndAMissingPMT) {
  TempDir dir;
  const std::string capture = Capture();
  {
    TRecorder recorder;
    TServiceRecording refused(1, recorder, [](const TServiceRecording::TStartInfo&) { return std::filesystem::path(); });
    PushAll(refused, capture);
    EXPECT_EQ(refused.State(), TServiceRecording::TState::Failed);
    EXPECT_FALSE(refused.Error().empty());
  }
  {
    TRecorder recorder;
    TServiceRecording unwritable(1, recorder, [&](const TServiceRecording::TStartInfo&) {
      return dir.path() / "no" / "such" / "folder" / "rec.ts";
    });
    PushAll(unwritable, capture);
    EXPECT_EQ(unwritable.State(), TServiceRecording::TState::Failed);
    EXPECT_NE(unwritable.Error().find("rec.ts"), std::string::npos) << unwritable.Error();
  }
  {
    // Another service: the PMT never comes, and the pre-roll keeps no more
    // than its bound; the rest is counted.
    TRecorder recorder;
    TServiceRecording other(77, recorder, [&](const TServiceRecording::TStartInfo&) { return dir.path() / "x.ts"; });
    std::string nulls(188, '\0');
    nulls[0] = 0x47, nulls[1] = 0x1F, nulls[2] = static_cast<char>(0xFF), nulls[3] = 0x10;
    const uint64_t pushed = TServiceRecording::kMaxPrerollPackets + 1234;
    for (uint64_t i = 0; i < pushed; ++i) other.PushPacket(reinterpret_cast<const uint8_t*>(nulls.data()));
    EXPECT_EQ(other.State(), TServiceRecording::TState::Waiting);
    EXPECT_EQ(other.PrerollDropped(), 1234u);
  }
}

}  // namespace
