#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "media/PlaybackOutput.h"
#include "media/SourceGraph.h"
#include "player/PlayerEnvironment.h"
#include "player/Renderer.h"
#include "subtitles/SubtitleTap.h"
#include "ts/PMTParser.h"

// What the device player and the file player share: the program's source
// graph for one service's tuning record, the fan-out of transport-stream
// blocks to the source and the PMT parser, and what the graph knows about
// the streams.

namespace vantoro::player {

class TDVBBaseRenderer : public TRenderer {
 public:
  ~TDVBBaseRenderer() override;

  bool HasGraph() const override { return setUp_; }
  bool HasVideo() const override { return hasVideo_; }

  // The subtitle streams the service's PMT lists (DVB subtitles and
  // teletext subtitle pages), and the teletext of the service.
  int SubtitleCount() const override { return subtitles_ ? static_cast<int>(subtitles_->Streams().size()) : 0; }
  std::string SubtitleName(int index) const override;
  int CurrentSubtitle() const override { return subtitles_ ? subtitles_->Selected() : -1; }
  void SelectSubtitle(int index) override {
    if (subtitles_) subtitles_->Select(index);
  }
  subtitles::TSubtitleTap* Subtitles() override { return subtitles_.get(); }

  ts::TMpgInfo Info() const override;
  bool Scrambled() const override { return pushFailed_.load(); }
  bool Stalled() const override;
  channels::TTuningRecord TuningRecord() const override;
  std::optional<media::TSourceStats> SourceStats() const override;
  int AudioChannel() const override { return static_cast<int>(output_.Speakers()); }
  void SetAudioChannel(int channel) override {
    if (channel >= 0 && channel <= 2) output_.SetSpeakers(static_cast<media::TSpeakers>(channel));
  }

  media::TSourceStats Statistics() const { return graph_->Statistics(); }
  // When each stage of starting was reached, counted from the player's making.
  const media::TStartupTrace& Startup() const { return startup_; }
  media::TPlaybackCounters Counters() const { return output_.Counters(); }

 protected:
  TDVBBaseRenderer(const TPlayerEnvironment& env, const channels::TTuningRecord& record);

  // Decides which streams exist, configures the graph and resets the PMT
  // state; false when the graph cannot play the record.
  bool SetUp();
  virtual bool Configure() = 0;
  // The demultiplexer's configuration for the record, with the flags.
  ts::TDemuxConfig MakeConfig(uint32_t flags) const;
  void ResetPMT();
  // A block of whole packets (or program-stream / audio bytes in file mode
  // when `transport` is off): to the source, then packet by packet to the
  // PMT parser.
  void FanOut(const uint8_t* data, size_t size, bool transport = true);
  std::mutex fanOutMutex_;
  // A new PMT of the played service was parsed (on the pushing thread).
  virtual void OnPMT(const ts::TPMTInfo&) {}
  // Another subtitle stream was chosen (its PID may need delivering).
  virtual void SubtitleChoiceChanged() {}

  void ApplyState(int state) override;
  void ApplyGain(float gain) override { output_.SetVolume(gain); }
  void SetRecord(const channels::TTuningRecord& record);

  const TPlayerEnvironment env_;
  // The DVB clock when the settings ask for it; before the output and the
  // graph, which both use it.
  std::unique_ptr<ts::TPCRRefClock> referenceClock_;
  // Before the output and the graph, which mark their stages in it.
  media::TStartupTrace startup_;
  media::TPlaybackOutput output_;
  std::unique_ptr<media::TSourceGraph> graph_;
  bool hasVideo_ = false;
  bool hasAudio_ = false;
  bool hasTeletext_ = false;
  // Made by SetUp for the record's service; fed by FanOut.
  std::unique_ptr<subtitles::TSubtitleTap> subtitles_;

 private:
  mutable std::mutex recordMutex_;
  channels::TTuningRecord record_;
  std::unique_ptr<ts::TPMTParser> pmt_;
  std::atomic<int64_t> lastPush_{0};  // ns on the environment's clock
  std::atomic<bool> pushFailed_{false};
  bool setUp_ = false;
};

uint16_t TypedVideoPID(const channels::TTuningRecord& r);
uint16_t TypedAudioPID(const channels::TTuningRecord& r);

}  // namespace vantoro::player
