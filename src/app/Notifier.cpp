#include "app/Notifier.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace vantoro::app {

namespace {
constexpr std::string_view kRegisterCaption = "Notifier-Error";
constexpr std::string_view kUnregisterCaption = "NOTIFY-Error";
}  // namespace

void TNotifier::RegisterClient(INotifyClient* client, NotifyCodeSet codes) {
  if (client == nullptr) {
    Report(kRegisterCaption, "RegisterClient: no client given");
    return;
  }
  for (Slot& slot : slots_) {
    if (slot.client == client) {
      slot.codes = codes;
      return;
    }
  }
  try {
    // Appending is safe during a broadcast: the walk uses indices and stops
    // at the size it started with.
    slots_.push_back(Slot{client, codes});
  } catch (const std::exception& e) {
    Report(kRegisterCaption, e.what());
  }
}

void TNotifier::UnregisterClient(INotifyClient* client) {
  if (client == nullptr) {
    Report(kUnregisterCaption, "UnregisterClient: no client given");
    return;
  }
  for (Slot& slot : slots_) {
    if (slot.client == client) slot.client = nullptr;
  }
  CompactIfIdle();
}

int TNotifier::Broadcast(uint8_t code, int32_t value, int32_t extra) {
  if (code >= kNotifyCodeCount) return 0;

  // Keeps the depth right whichever way the walk ends.
  struct DepthGuard {
    TNotifier& self;
    explicit DepthGuard(TNotifier& n) : self(n) { ++self.depth_; }
    ~DepthGuard() {
      --self.depth_;
      self.CompactIfIdle();
    }
  } guard(*this);

  const bool question = code == kNotifyDevices && value == kNotifyDevicesMayRelease;
  const size_t end = slots_.size();
  bool handled = false;
  bool failed = false;
  int count = 0;
  for (size_t i = 0; i < end; ++i) {
    // Read the slot afresh each time: an earlier client may have emptied it.
    INotifyClient* client = slots_[i].client;
    if (client == nullptr || !slots_[i].codes.test(code)) continue;
    try {
      client->Notify(code, value, handled, extra);
    } catch (...) {
      // Refusing is the safe answer to the question; for anything else the
      // other clients must still hear about the change.
      if (question) return -1;
      failed = true;
      handled = false;  // whatever a failed call left there means nothing
      continue;
    }
    if (handled) return -1;
    ++count;
  }
  return failed ? -1 : count;
}

void TNotifier::SetErrorReporter(ErrorReporter reporter) { reporter_ = std::move(reporter); }

void TNotifier::Report(std::string_view caption, std::string_view text) const {
  if (reporter_) reporter_(caption, text);
}

void TNotifier::CompactIfIdle() {
  // A running walk addresses slots by index, so they may only move once the
  // outermost broadcast is over.
  if (depth_ != 0) return;
  std::erase_if(slots_, [](const Slot& s) { return s.client == nullptr; });
}

TNotifier& Notifier() {
  static TNotifier instance;
  return instance;
}

}  // namespace vantoro::app
