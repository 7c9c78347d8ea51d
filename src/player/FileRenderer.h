#pragma once

#include <memory>
#include <string>

#include "media/FormatSource.h"
#include "media/PlaybackOutput.h"
#include "player/PlayerEnvironment.h"
#include "player/Renderer.h"

// The general media player: every file or address the program's own
// transport-stream pipeline does not play (MP4, MKV, WebM, AVI, Ogg, WAV,
// http addresses, ".murl" shortcuts to them). libavformat reads and
// libavcodec decodes through the format source; the frames go to a playback
// output on the environment's presenter. Positions are seconds.
//
// Threads: like every player, operated from its owner's thread; the source's
// decoding thread and the output's presentation thread report back only
// through the owner's message port (1801 at the end of playback).

namespace vantoro::player {

class TFileRenderer final : public TRenderer {
 public:
  // Opens the file or address; HasGraph() tells whether it can be played,
  // Error() why not. Opening a network address waits for the server (up to
  // the source's network time-out).
  TFileRenderer(const TPlayerEnvironment& env, const std::string& pathOrUrl);
  ~TFileRenderer() override;
  TFileRenderer(const TFileRenderer&) = delete;
  TFileRenderer& operator=(const TFileRenderer&) = delete;

  TPlayerKind Kind() const override { return TPlayerKind::Media; }
  bool HasGraph() const override { return output_ != nullptr; }
  bool HasVideo() const override { return hasVideo_; }
  const std::string& Error() const { return error_; }
  // The address played, after following a shortcut.
  const std::string& Address() const { return address_; }
  // What went wrong while reading or decoding; empty when nothing did.
  std::string LastError() const { return source_.LastError(); }

  double Position() const override;
  void SetPosition(double seconds) override;
  double Duration() const override { return source_.Duration(); }
  bool Seekable() const override { return true; }
  void Times(double& length, double& position) const override;
  void SeekToSeconds(double seconds) override { SetPosition(seconds); }

  int AudioCount() const override { return static_cast<int>(source_.AudioStreams().size()); }
  std::string AudioName(int index) const override;
  int CurrentAudio() const override { return source_.CurrentAudio(); }
  void SelectAudio(int index) override;

  int SubtitleCount() const override { return 0; }
  std::string SubtitleName(int) const override { return {}; }
  int CurrentSubtitle() const override { return -1; }
  void SelectSubtitle(int) override {}

  void SetTimeshift(bool) override {}
  bool TimeshiftEnabled() const override { return false; }

  ts::TMpgInfo Info() const override;
  bool Scrambled() const override { return false; }
  bool Stalled() const override { return false; }
  channels::TTuningRecord TuningRecord() const override { return {}; }
  int AudioChannel() const override { return static_cast<int>(output_->Speakers()); }
  void SetAudioChannel(int channel) override {
    if (channel >= 0 && channel <= 2) output_->SetSpeakers(static_cast<media::TSpeakers>(channel));
  }
  hardware::IPacketHandler* PacketHandler() override { return nullptr; }

  media::TPlaybackCounters Counters() const;

 protected:
  void ApplyState(int state) override;
  void ApplyGain(float gain) override;

 private:
  std::string address_;
  std::string error_;
  bool hasVideo_ = false;
  bool hasAudio_ = false;
  // The output outlives the source: the source's decoding thread hands its
  // frames to the output until the source stops.
  std::unique_ptr<media::TPlaybackOutput> output_;
  media::TFormatSource source_;
};

}  // namespace vantoro::player
