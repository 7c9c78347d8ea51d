#include "player/FileRenderer.h"

#include <algorithm>
#include <cmath>

namespace vantoro::player {

TFileRenderer::TFileRenderer(const TPlayerEnvironment& env, const std::string& pathOrUrl)
    : TRenderer(env.owner), address_(media::ResolveShortcut(pathOrUrl)) {
  if (!env.presenter) {
    error_ = "no picture output to play " + pathOrUrl + " on";
    return;
  }
  if (address_.empty()) {
    error_ = "the shortcut " + pathOrUrl + " holds no address";
    return;
  }
  if (!source_.Open(address_, error_)) return;
  hasVideo_ = !source_.VideoStreams().empty();
  hasAudio_ = !source_.AudioStreams().empty();
  if (!hasVideo_ && !hasAudio_) {
    // The source refuses such files already; kept so no graph waits for nothing.
    error_ = address_ + " holds neither video nor audio";
    source_.Close();
    return;
  }
  output_ = std::make_unique<media::TPlaybackOutput>(*env.presenter, env.output);
  output_->ExpectStreams(hasVideo_, hasAudio_);
  output_->SetOnComplete([this] { PostComplete(); });
}

TFileRenderer::~TFileRenderer() {
  if (output_) {
    // Stopping the output first makes a decoding thread that waits for room
    // return, so the source can stop.
    output_->SetOnComplete(nullptr);
    output_->Stop();
  }
  source_.Stop();
}

void TFileRenderer::ApplyState(int state) {
  switch (state) {
    case kStateStopped:
      output_->Stop();
      source_.Stop();
      source_.Seek(0);
      output_->ExpectStreams(hasVideo_, hasAudio_);
      break;
    case kStatePaused:
      // The source goes on decoding into the paused output until its queues
      // are full, so running again continues at once and exactly.
      output_->Pause();
      if (!source_.Running()) source_.Start(*output_);
      break;
    default:
      output_->Run();
      if (!source_.Running()) source_.Start(*output_);
      break;
  }
}

void TFileRenderer::ApplyGain(float gain) {
  if (output_) output_->SetVolume(gain);
}

double TFileRenderer::Position() const {
  // The source decodes ahead of what is shown and heard by what the output
  // queues, so while the output's clock runs the time comes from there.
  double seconds = source_.Position();
  if (output_) {
    if (const auto now = output_->Now()) seconds = static_cast<double>(*now - source_.StartPts()) / 90000.0;
  }
  const double length = Duration();
  if (length > 0) seconds = std::min(seconds, length);
  return std::max(seconds, 0.0);
}

void TFileRenderer::SetPosition(double seconds) {
  if (!HasGraph()) return;
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const int state = State();
  // Nothing decoded before the seek may reach the output after it: the
  // output refuses frames while stopped, and the source is seeked only once
  // its decoding thread has ended.
  output_->Stop();
  source_.Stop();
  source_.Seek(seconds);
  output_->ExpectStreams(hasVideo_, hasAudio_);
  if (state != kStateStopped) ApplyState(state);
}

void TFileRenderer::Times(double& length, double& position) const {
  length = Duration();
  position = Position();
}

std::string TFileRenderer::AudioName(int index) const {
  if (index < 0 || index >= AudioCount()) return {};
  return source_.AudioStreams()[static_cast<size_t>(index)].name;
}

void TFileRenderer::SelectAudio(int index) {
  if (!HasGraph() || index == CurrentAudio()) return;
  // The source switches before its next packet; the output reopens the
  // sound device when the new track's format differs.
  source_.SelectAudio(index);
}

ts::TMpgInfo TFileRenderer::Info() const {
  ts::TMpgInfo info = source_.Info();
  if (hasVideo_) info.AspectCode = static_cast<ts::TAspectCode>(ClassifyAspectByRange(info.Width, info.Height));
  return info;
}

media::TPlaybackCounters TFileRenderer::Counters() const {
  return output_ ? output_->Counters() : media::TPlaybackCounters{};
}

}  // namespace vantoro::player
