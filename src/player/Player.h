#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "channels/TuningRecord.h"
#include "media/SourceGraph.h"
#include "ts/MpgInfo.h"

namespace vantoro::hardware {
class IPacketHandler;
}
namespace vantoro::subtitles {
class TSubtitleTap;
}

// What the main window asks of whatever plays the current channel or file:
// the device player (live, with timeshift), the file player (TS, PS and audio
// files through the program's own demultiplexer) and the general media player
// (everything else, through libavformat).
//
// Threads: every operation is called on the owner's (UI) thread. A player
// reports back only through its owner's message port and the callbacks
// below, which it calls on its own threads.

namespace vantoro::player {

// Player states.
inline constexpr int kStateStopped = 0;
inline constexpr int kStatePaused = 1;
inline constexpr int kStateRunning = 2;

// Messages a player posts to its owner.
inline constexpr uint32_t kMsgPlayer = 45762;           // wParam: one of the two below
inline constexpr uint32_t kMsgPlayerPMTPID = 1335;      // lParam 0: the first PMT was seen
inline constexpr uint32_t kMsgPlayerState = 1336;       // lParam: the new state
inline constexpr uint32_t kMsgGraphEvent = 1801;        // lParam kGraphEventData
inline constexpr intptr_t kGraphEventData = 777;
inline constexpr uint32_t kMsgSourceNotice = 1335;      // wParam: the source's event code
inline constexpr int kGraphEventComplete = 1;

enum class TPlayerKind { Device, File, Media };

class IPlayer {
 public:
  virtual ~IPlayer() = default;

  virtual TPlayerKind Kind() const = 0;
  // Set-up worked: the player can play.
  virtual bool HasGraph() const = 0;
  virtual bool HasVideo() const = 0;

  virtual int State() const = 0;
  virtual void Run() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  // Stops and runs again (the answer to a source notice).
  virtual void Restart() = 0;

  // Device player: a fraction of the timeshift file, duration 1.0. Other
  // players: seconds.
  virtual double Position() const = 0;
  virtual void SetPosition(double position) = 0;
  virtual double Duration() const = 0;
  virtual bool Seekable() const = 0;
  // Length and position in seconds.
  virtual void Times(double& length, double& position) const = 0;
  virtual void SeekToSeconds(double seconds) = 0;

  // 0..1.
  virtual float Volume() const = 0;
  virtual void SetVolume(float volume) = 0;

  // The audio channel: 0 the left side on both speakers, 1 both sides as
  // they are, 2 the right side on both (dual-mono broadcasts).
  virtual int AudioChannel() const { return 1; }
  virtual void SetAudioChannel(int) {}

  virtual int AudioCount() const = 0;
  virtual std::string AudioName(int index) const = 0;
  virtual int CurrentAudio() const = 0;
  virtual void SelectAudio(int index) = 0;

  virtual int SubtitleCount() const = 0;
  virtual std::string SubtitleName(int index) const = 0;
  virtual int CurrentSubtitle() const = 0;
  virtual void SelectSubtitle(int index) = 0;

  // Device player only; the others ignore it.
  virtual void SetTimeshift(bool on) = 0;
  virtual bool TimeshiftEnabled() const = 0;

  // The video and audio parameters as far as they are known.
  virtual ts::TMpgInfo Info() const = 0;
  // The last push was refused (scrambled packets).
  virtual bool Scrambled() const = 0;
  // No data for a second while running.
  virtual bool Stalled() const = 0;
  // The tuning record being played (after an audio change its new APID).
  virtual channels::TTuningRecord TuningRecord() const = 0;

  // Takes the graph events posted since the last call (message 1801);
  // answers whether playback completed among them. A player without events
  // answers true, so its owner stops it.
  virtual bool TakeCompleted() { return true; }

  // What the program's source reports about the played streams; only the
  // players built on the source (device and file player) have it.
  virtual std::optional<media::TSourceStats> SourceStats() const { return std::nullopt; }

  // Device player: where the device's packets go (registered by the owner
  // on the player's PIDs). Others: none.
  virtual hardware::IPacketHandler* PacketHandler() = 0;

  // The teletext and subtitles of the played service; players of other
  // media have none.
  virtual subtitles::TSubtitleTap* Subtitles() { return nullptr; }
};

}  // namespace vantoro::player
