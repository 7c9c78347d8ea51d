#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "player/DVBBaseRenderer.h"
#include "ts/AsyncFileReader.h"
#include "ts/MPEG2Reader.h"

// The file player: transport-stream, program-stream and audio files that
// the media-file readers analyse, played through the program's own source
// with a reading thread, seeking by the service's byte rate and a choice of
// audio streams. The end of the file is played to its last packet.

namespace vantoro::player {

class TDVBFileRenderer final : public TDVBBaseRenderer {
 public:
  // Analyses and sets up; HasGraph() tells whether that worked, Error() why not.
  TDVBFileRenderer(const TPlayerEnvironment& env, const std::filesystem::path& file);
  ~TDVBFileRenderer() override;

  TPlayerKind Kind() const override { return TPlayerKind::File; }
  const std::string& Error() const { return error_; }

  void Run() override;
  void Pause() override;
  void Stop() override;

  // Seconds; bytes when the file's byte rate is unknown.
  double Position() const override;
  void SetPosition(double seconds) override;
  double Duration() const override;
  bool Seekable() const override { return true; }
  void Times(double& length, double& position) const override;
  void SeekToSeconds(double seconds) override;

  int AudioCount() const override { return static_cast<int>(audio_.size()); }
  std::string AudioName(int index) const override;
  int CurrentAudio() const override { return currentAudio_; }
  void SelectAudio(int index) override;

  void SetTimeshift(bool) override {}
  bool TimeshiftEnabled() const override { return false; }
  hardware::IPacketHandler* PacketHandler() override { return nullptr; }

 protected:
  bool Configure() override;

 private:
  void StartDelivery();
  void StopDelivery();
  double Rate() const;

  std::filesystem::path file_;
  uint8_t kind_ = 0;
  std::unique_ptr<ts::TMPEG2Reader> analyser_;
  ts::TService service_;
  std::vector<size_t> audio_;  // element indexes of the audio choices
  int currentAudio_ = -1;
  int64_t startPTS_ = ts::kPTSUnset;  // 90 kHz, of the file's first stream
  double seekTarget_ = 0;             // seconds, until the clock runs again
  std::unique_ptr<ts::TAsyncFileReader> reader_;
  std::string error_;
};

}  // namespace vantoro::player
