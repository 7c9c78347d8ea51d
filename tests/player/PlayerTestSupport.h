#pragma once

// What the player tests share: streams made by the ffmpeg program, a
// presenter that records the pictures it is given, and waiting for a
// condition of another thread with a deadline.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/Presenter.h"

namespace vantoro::player::test {

// Runs /usr/bin/ffmpeg with the arguments; fails the test when it fails.
void FFmpeg(std::vector<std::string> args);
// lavfi sources: a moving test picture at 25 per second, a sine tone.
std::string Picture(int seconds, const char* size = "320x240");
std::string Tone(int frequency, int seconds);

// Polls a condition that other threads make true; false at the deadline.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Records the time of every picture it is given, and when the first came.
class RecordingPresenter final : public media::IPresenter {
 public:
  void Present(const AVFrame*, int64_t pts) override;
  size_t Count() const;
  // Waits until at least n pictures were shown in all.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  int64_t Last() const;
  int64_t At(size_t i) const;
  // Seconds of picture i from the first picture shown.
  double SecondsAt(size_t i) const;
  std::chrono::steady_clock::time_point First() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> pts_;
  std::chrono::steady_clock::time_point first_{};
};

}  // namespace vantoro::player::test
