#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "core/MessagePort.h"
#include "player/Player.h"

// What every player shares: the run state with its notice to the owner,
// the volume as the sound output takes it, and the picture's aspect class.

namespace vantoro::player {

// The sound output's level for a player volume v (0..1): a = round(v × 100)
// kept in 1..100 gives round((log10(a) − 2) × 4000) hundredths of a decibel.
int32_t VolumeToHundredthsDb(float volume);
float HundredthsDbToVolume(int32_t level);
// The linear gain of a level in hundredths of a decibel.
float GainOf(int32_t level);

// Aspect class (ts::TAspectCode values) of a picture aspect x:y, or of the
// picture size when x:y is unknown or 1:1; the DVB players' exact matches.
uint8_t ClassifyAspect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// The general player's ranges, on width / height.
uint8_t ClassifyAspectByRange(uint32_t width, uint32_t height);

class TRenderer : public IPlayer {
 public:
  explicit TRenderer(core::MessagePort* owner) : owner_(owner) {}

  int State() const override { return state_.load(); }
  void Run() override { SetState(kStateRunning, true); }
  void Pause() override { SetState(kStatePaused, true); }
  void Stop() override { SetState(kStateStopped, true); }
  void Restart() override;
  float Volume() const override;
  void SetVolume(float volume) override;
  bool TakeCompleted() override { return completed_.exchange(false); }

  // Called on the player's thread after each state change.
  void SetStateCallback(std::function<void(int)> callback) { stateCallback_ = std::move(callback); }

 protected:
  // Ignored when s is current or there is no graph; with apply the graph is
  // taken there first. Then the owner hears of it.
  void SetState(int state, bool apply);
  // Moves the graph; the players do their own work around it.
  virtual void ApplyState(int state) = 0;
  virtual void ApplyGain(float gain) = 0;
  // From the graph's threads: playback reached its end.
  void PostComplete();
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam);

 private:
  core::MessagePort* const owner_;
  std::atomic<int> state_{kStateStopped};
  std::atomic<bool> completed_{false};
  std::function<void(int)> stateCallback_;
  int32_t level_ = 0;        // hundredths of a decibel
  float volume_ = -1;        // as last set; negative: never set
};

}  // namespace vantoro::player
