#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/HandOff.h"
#include "app/InstanceTable.h"

namespace vantoro::core {
class TLog;
}

namespace vantoro::app {

// This copy's place among the running copies: its entry in the instance
// table, its device claims and its end of the hand-off channel.
class TSingleInstance {
 public:
  enum class Outcome {
    Continue,        // this copy runs
    HandedOff,       // a copy for this folder runs and has the arguments now
    AlreadyRunning,  // a copy for this folder runs; nothing could be handed over
    TableFull,       // eight copies run already
    Unavailable,     // the shared table cannot be opened
  };

  struct Identity {
    std::string configDir;
    std::string exePath;
    std::string userName;
    uint32_t pid = 0;
    static Identity OfThisProcess(const std::string& configDir);
  };

  // The single-instance check of start-up. args are the command-line
  // arguments after the program name. On Continue the returned object holds
  // the entry; otherwise it is null and outcome says why.
  static std::unique_ptr<TSingleInstance> CheckInstance(const Identity& self, const InstanceIpcNames& names,
                                                        const std::vector<std::string>& args, core::TLog& log,
                                                        Outcome& outcome);
  ~TSingleInstance();

  // From now on hand-offs reach the main window as message 1124.
  void RegisterWindow(core::MessagePort& port);
  std::string ReceiveParams(uintptr_t wParam);
  void UnregisterInstance();
  bool ClaimDevice(std::string_view instanceId, ClaimOp op);

  // Longest parameter text (in characters) that a second start hands over.
  static constexpr size_t kMaxHandOffChars = 255;

 private:
  TSingleInstance(std::unique_ptr<TInstanceRegistry> registry, std::unique_ptr<THandOffServer> server);

  std::unique_ptr<TInstanceRegistry> registry_;
  std::unique_ptr<THandOffServer> server_;
  bool registered_ = true;
};

// The process-wide claims check used by the device list; without a
// registered copy (the command-line front) every device counts as free.
void SetSingleInstance(TSingleInstance* instance);
bool ClaimDevice(std::string_view instanceId, ClaimOp op);

}  // namespace vantoro::app
