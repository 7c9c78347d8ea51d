#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vantoro::app {

// Event codes run from 0 to 7; a client subscribes to a set of them.
inline constexpr uint8_t kNotifyCodeCount = 8;
using NotifyCodeSet = std::bitset<kNotifyCodeCount>;

// The events the program sends. An event is a code with a value and an extra
// number; the extra of the device events names the device (or is -1 for all).
inline constexpr uint8_t kNotifyDevices = 2;
// "May I take the devices?" A client that still needs them sets handled.
inline constexpr int32_t kNotifyDevicesMayRelease = 5;
// "Stop and give the devices back."
inline constexpr int32_t kNotifyDevicesRelease = 2;

inline constexpr uint8_t kNotifyTimers = 3;
inline constexpr int32_t kNotifyTimerListChanged = 10;

inline constexpr uint8_t kNotifyChannels = 4;
inline constexpr int32_t kNotifyChannelListChanged = -1;

inline constexpr int32_t kNotifyNoExtra = -1;

class INotifyClient {
 public:
  virtual ~INotifyClient() = default;
  // Setting handled ends the broadcast; the sender then sees -1.
  virtual void Notify(uint8_t code, int32_t value, bool& handled, int32_t extra) = 0;
};

// In-process publish-subscribe hub. Everything runs on the UI thread, so there
// is no lock; what it does guard against is re-entry: clients may register,
// unregister and broadcast from inside Notify.
class TNotifier {
 public:
  using ErrorReporter = std::function<void(std::string_view caption, std::string_view text)>;

  TNotifier() = default;
  TNotifier(const TNotifier&) = delete;
  TNotifier& operator=(const TNotifier&) = delete;

  // Appends the client; a client already registered only gets the new code set.
  void RegisterClient(INotifyClient* client, NotifyCodeSet codes);
  // The client is not called again, not even by a broadcast in progress.
  // Unknown clients are ignored so that teardown code need not remember
  // whether registration happened.
  void UnregisterClient(INotifyClient* client);

  // Calls, in registration order, every client subscribed to code that was
  // registered when the broadcast began. Answers the number of clients called,
  // or -1 when a client set handled or a client threw. A thrown exception
  // stops the "may I take the devices" question (it counts as a refusal);
  // any other event still reaches the remaining clients. Nothing escapes.
  int Broadcast(uint8_t code, int32_t value, int32_t extra);

  // Receives registration errors (caption "Notifier-Error") and
  // unregistration errors (caption "NOTIFY-Error"). Unset: errors are dropped.
  void SetErrorReporter(ErrorReporter reporter);

  // Slots including those emptied during a broadcast and not yet compacted.
  size_t SlotCount() const { return slots_.size(); }

 private:
  struct Slot {
    INotifyClient* client = nullptr;  // null once unregistered
    NotifyCodeSet codes;
  };

  void Report(std::string_view caption, std::string_view text) const;
  void CompactIfIdle();

  std::vector<Slot> slots_;
  int depth_ = 0;  // broadcasts running, nested ones included
  ErrorReporter reporter_;
};

// The process-wide hub, created on first use.
TNotifier& Notifier();

}  // namespace vantoro::app
