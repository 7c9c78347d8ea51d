/*
 * Helpers shared by the player tests. FFmpeg runs the ffmpeg program on lavfi sources built by
 * Picture and Tone. WaitUntil polls a condition every 10 ms until a deadline. RecordingPresenter
 * keeps every presented timestamp under one mutex and wakes WaitFor callers on each picture.
 */
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/Subprocess.h"

namespace vantoro::player::test {

void FFmpeg(std::vector<std::string> args) {
  // These options go before the caller's arguments: no stdin, only errors printed, and existing
  // outputs overwritten.
  args.insert(args.begin(), {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"});
  vantoro::test::Subprocess p(args);
  const auto status = p.wait(std::chrono::seconds(120));
  // The calling test fails when ffmpeg does not end within 120 s or exits non-zero; the message
  // names the last argument, the output file.
  ASSERT_TRUE(status && *status == 0) << "ffmpeg failed: " << args.back();
}

std::string Picture(int seconds, const char* size) {
  return "testsrc2=size=" + std::string(size) + ":rate=25:duration=" + std::to_string(seconds);
}

std::string Tone(int frequency, int seconds) {
  return "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=" + std::to_string(seconds);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling a condition, with a deadline
  }
  return true;
}

void RecordingPresenter::Present(const AVFrame*, int64_t pts) {
  std::lock_guard lock(mutex_);
  pts_.push_back(pts);
  // The arrival of the first picture is kept once; a default time_point means none has come yet.
  if (first_ == std::chrono::steady_clock::time_point{}) first_ = std::chrono::steady_clock::now();
  changed_.notify_all();
}

size_t RecordingPresenter::Count() const {
  std::lock_guard lock(mutex_);
  return pts_.size();
}

bool RecordingPresenter::WaitFor(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pts_.size() >= n; });
}

int64_t RecordingPresenter::Last() const {
  std::lock_guard lock(mutex_);
  // Last gives 0 when nothing was shown, while At throws std::out_of_range for an index past the
  // end.
  return pts_.empty() ? 0 : pts_.back();
}

int64_t RecordingPresenter::At(size_t i) const {
  std::lock_guard lock(mutex_);
  return pts_.at(i);
}

double RecordingPresenter::SecondsAt(size_t i) const {
  std::lock_guard lock(mutex_);
  // Timestamps tick 90000 times a second, so a picture 45000 ticks after the first is at 0.5 s.
  return static_cast<double>(pts_.at(i) - pts_.at(0)) / 90000.0;
}

std::chrono::steady_clock::time_point RecordingPresenter::First() const {
  std::lock_guard lock(mutex_);
  return first_;
}

}  // namespace vantoro::player::test
