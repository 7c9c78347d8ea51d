// Which picture the scheduler puts up at each tick of the clock.

#include "media/VideoScheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantoro::media {
namespace {

// Frame spacing in 90 kHz ticks: 90000 / 25 = 3600.
constexpr int64_t kFrame = 3600;  // 25 Hz

// Records what it was handed; the frame's own pts field carries the time it
// was queued with, so a frame paired with another's time shows.
class RecordingPresenter final : public IPresenter {
 public:
  // Stores the time it was handed next to the frame's own pts; the test compares the two lists.
  void Present(const AVFrame* frame, int64_t pts) override {
    shown.push_back(pts);
    framePts.push_back(frame->pts);
  }
  std::vector<int64_t> shown;
  std::vector<int64_t> framePts;
};

// A 16x16 YUV 4:2:0 picture with an allocated buffer, its pts set to the given time so each frame
// can be told apart once presented.
FramePtr MakePicture(int64_t pts) {
  FramePtr f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = 16;
  f->height = 16;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  f->pts = pts;
  return f;
}

// Every Push must be accepted; a refusal, as from a full queue, fails the test here.
void Queue(TVideoScheduler& scheduler, const std::vector<int64_t>& pts) {
  for (int64_t p : pts) {
    // The scheduler takes its own reference; ours goes at once.
    FramePtr f = MakePicture(p);
    ASSERT_TRUE(scheduler.Push(f.get(), p));
  }
}

// One tick: the clock time passed to Tick, and the action, picture time and drop count expected
// back.
struct Step {
  int64_t now;
  TTickAction action;
  int64_t pts;       // of the picture up
  uint32_t dropped;  // in this tick
};

// Frames queued before the first tick, ticks run in order, and the resync count expected at the
// end.
struct Case {
  const char* name;
  std::vector<int64_t> frames;
  std::vector<Step> steps;
  uint64_t resyncs;
};

// Worked cases: late by two frames, the clock at 7200 has passed 0 and 3600, which are dropped,
// and 7200 is shown; late by more than a frame, the clock at 5400 is 5400 past frame 0 while frame
// 7200 is not due, so 0 is dropped and nothing shown. The jumps of 900000 ticks are 10 s.
const Case kCases[] = {
    {"on time: each frame when its time comes, the last one stays up between",
     {0, kFrame, 2 * kFrame, 3 * kFrame},
     {{0, TTickAction::Shown, 0, 0},
      {kFrame / 2, TTickAction::Repeated, 0, 0},
      {kFrame, TTickAction::Shown, kFrame, 0},
      {2 * kFrame + 100, TTickAction::Shown, 2 * kFrame, 0}},
     0},
    {"late by two frames: the frames overtaken are dropped",
     {0, kFrame, 2 * kFrame, 3 * kFrame},
     {{2 * kFrame, TTickAction::Shown, 2 * kFrame, 2}, {2 * kFrame + kFrame / 2, TTickAction::Repeated, 2 * kFrame, 0}},
     0},
    {"early: nothing is shown until the first frame is due",
     {0, kFrame},
     {{-kFrame / 2, TTickAction::None, 0, 0}, {-1, TTickAction::None, 0, 0}, {0, TTickAction::Shown, 0, 0}},
     0},
    {"a late frame with nothing behind it is still shown",
     {0},
     {{3 * kFrame, TTickAction::Shown, 0, 0}},
     0},
    {"late by more than a frame, its successor not yet due: dropped",
     {0, 2 * kFrame, 3 * kFrame},
     {{kFrame + kFrame / 2, TTickAction::None, 0, 1}},
     0},
    {"clock jumps back: the video resyncs and keeps its own spacing",
     {0, kFrame, 2 * kFrame, 3 * kFrame},
     {{0, TTickAction::Shown, 0, 0},
      {-900000, TTickAction::Shown, kFrame, 0},
      {-900000 + kFrame / 2, TTickAction::Repeated, kFrame, 0},
      {-900000 + kFrame, TTickAction::Shown, 2 * kFrame, 0},
      // The clock is back where the video is: it follows the clock again.
      {3 * kFrame, TTickAction::Shown, 3 * kFrame, 0}},
     1},
    {"clock jumps far ahead: the video resyncs instead of dropping everything",
     {0, kFrame, 2 * kFrame},
     {{0, TTickAction::Shown, 0, 0},
      {900000, TTickAction::Shown, kFrame, 0},
      {900000 + kFrame, TTickAction::Shown, 2 * kFrame, 0}},
     1},
};

TEST(VideoSchedulerTest, TicksFollowTheClock) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingPresenter presenter;
    TVideoScheduler scheduler(presenter);
    Queue(scheduler, c.frames);
    uint64_t dropped = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(testing::Message() << "at " << s.now);
      // Each step's tick is made in order on the same scheduler, so earlier steps set up the state
      // later ones see.
      const TTickResult r = scheduler.Tick(s.now);
      EXPECT_EQ(r.action, s.action);
      // With no action there is no picture time to compare.
      if (s.action != TTickAction::None) {
        EXPECT_EQ(r.pts, s.pts);
      }
      EXPECT_EQ(r.dropped, s.dropped);
      // The expected per-tick drops are summed to check the scheduler's running total.
      dropped += s.dropped;
    }
    EXPECT_EQ(scheduler.Dropped(), dropped);
    EXPECT_EQ(scheduler.Resyncs(), c.resyncs);
    // Equal lists mean every Present call paired a frame with the time it was queued with.
    EXPECT_EQ(presenter.shown, presenter.framePts);
    // A first picture not yet due went up once before as a still.
    const size_t stills = c.steps.front().action == TTickAction::None ? 1 : 0;
    EXPECT_EQ(scheduler.Shown() + stills, presenter.shown.size());
  }
}

TEST(VideoSchedulerTest, TheFirstPictureAfterAStartOrFlushGoesUpAtOnceAsAStill) {
  RecordingPresenter presenter;
  TVideoScheduler scheduler(presenter);
  Queue(scheduler, {90000, 90000 + kFrame});
  EXPECT_EQ(scheduler.Tick(90000 - 30000).action, TTickAction::None);  // the clock is 333 ms behind
  EXPECT_EQ(presenter.shown, std::vector<int64_t>{90000});
  // The still is not counted as shown and gives no A/V offset.
  EXPECT_EQ(scheduler.Shown(), 0u);
  EXPECT_FALSE(scheduler.AVOffset());
  // A second early tick (clock at 70000, still before 90000) must not put the still up again.
  scheduler.Tick(90000 - 20000);
  EXPECT_EQ(presenter.shown.size(), 1u) << "one still only";
  // At 90000 the frame is due and goes up through the regular path, so the presenter gets 90000 a
  // second time.
  EXPECT_EQ(scheduler.Tick(90000).action, TTickAction::Shown);
  EXPECT_EQ(presenter.shown, (std::vector<int64_t>{90000, 90000}));

  scheduler.Flush();
  Queue(scheduler, {500000});
  // After the flush the new first picture goes up as a still although the clock at 400000 is
  // 100000 ticks behind it.
  scheduler.Tick(400000);
  EXPECT_EQ(presenter.shown.back(), 500000) << "after a flush (a switch, a seek) again";
}

TEST(VideoSchedulerTest, AVOffsetIsThePictureUpMinusTheClock) {
  RecordingPresenter presenter;
  TVideoScheduler scheduler(presenter);
  EXPECT_FALSE(scheduler.AVOffset());
  Queue(scheduler, {90000, 90000 + kFrame});
  scheduler.Tick(90000 - 10);
  EXPECT_FALSE(scheduler.AVOffset());  // nothing up yet
  scheduler.Tick(90000 + 1000);
  // Picture up 90000 minus clock 91000 gives -1000.
  EXPECT_EQ(scheduler.AVOffset(), -1000);
  scheduler.Tick(90000 + 3000);
  EXPECT_EQ(scheduler.AVOffset(), -3000);
  // At 93800 the frame at 93600 is up: 93600 - 93800 = -200.
  scheduler.Tick(90000 + kFrame + 200);
  EXPECT_EQ(scheduler.AVOffset(), -200);
}

TEST(VideoSchedulerTest, FrameDurationFollowsTheStream) {
  RecordingPresenter presenter;
  TVideoScheduler scheduler(presenter);
  EXPECT_EQ(scheduler.FrameDuration(), kDefaultFrameDuration);
  // Spacing of 1501 ticks: 90000 / 1501 is about 59.96 pictures per second.
  Queue(scheduler, {0, 1501, 3002});  // 59.94 Hz
  EXPECT_EQ(scheduler.FrameDuration(), 1501);
  // A jump in the stream is no frame rate.
  Queue(scheduler, {900000, 200});
  EXPECT_EQ(scheduler.FrameDuration(), 1501);
}

TEST(VideoSchedulerTest, TheQueueIsBoundedAndFreesRoomAsFramesGoUp) {
  RecordingPresenter presenter;
  TVideoScheduler scheduler(presenter, {.capacity = 3});
  Queue(scheduler, {0, kFrame, 2 * kFrame});
  EXPECT_TRUE(scheduler.Full());
  FramePtr extra = MakePicture(3 * kFrame);
  // A full queue refuses the frame and leaves it with the caller.
  EXPECT_FALSE(scheduler.Push(extra.get(), 3 * kFrame));
  // Putting frame 0 up takes it off the queue, leaving two and making room for the refused frame.
  scheduler.Tick(0);
  EXPECT_EQ(scheduler.Queued(), 2u);
  EXPECT_TRUE(scheduler.Push(extra.get(), 3 * kFrame));
}

TEST(VideoSchedulerTest, FlushDropsTheQueueButKeepsThePictureUp) {
  RecordingPresenter presenter;
  TVideoScheduler scheduler(presenter);
  Queue(scheduler, {0, kFrame, 2 * kFrame});
  scheduler.Tick(0);
  scheduler.Flush();
  EXPECT_EQ(scheduler.Queued(), 0u);
  // With the queue empty, a tick two frames later repeats picture 0 and does not present it again.
  const TTickResult r = scheduler.Tick(2 * kFrame);
  EXPECT_EQ(r.action, TTickAction::Repeated);
  EXPECT_EQ(r.pts, 0);
  EXPECT_EQ(presenter.shown, std::vector<int64_t>{0});
}

}  // namespace
}  // namespace vantoro::media
