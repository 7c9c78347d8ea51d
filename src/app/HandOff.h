#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/MessagePort.h"
#include "core/Status.h"

namespace vantoro::app {

// Message posted to the main window when a second start handed over its
// arguments; wParam identifies the text for ReceiveParams.
inline constexpr uint32_t kMsgHandOff = 1124;

// The per-user folder for hand-off sockets: $XDG_RUNTIME_DIR/vantoro, else
// /tmp/vantoro-<uid>. It must be ours and closed to others (0700).
core::Status HandOffFolder(std::filesystem::path& folder);
std::filesystem::path HandOffSocketPath(const std::filesystem::path& folder, const std::string& prefix,
                                        uint32_t pid);

// Joins handed-over arguments into a parameter text: "\r" between them, a
// single space when there are none.
std::string JoinHandOffArgs(const std::vector<std::string>& args);

// The running copy's end: a listening Unix socket, bound at the single-instance
// check so that a second start is queued even before the window is up, and
// served from RegisterWindow on by a thread of its own. Only peers of the same
// user are heard.
class THandOffServer {
 public:
  static std::unique_ptr<THandOffServer> Listen(const std::filesystem::path& socketPath, core::Status* error);
  ~THandOffServer();

  // Starts delivering: every hand-off becomes message 1124 on the port.
  void Start(core::MessagePort& port);
  void Stop();
  // The text of a delivered hand-off; empty when unknown or already taken.
  std::string ReceiveParams(uintptr_t wParam);
  const std::filesystem::path& path() const { return path_; }

  static constexpr size_t kMaxMessage = 64 * 1024;

 private:
  THandOffServer(int fd, std::filesystem::path path);
  void Run(core::MessagePort& port);
  void Serve(int client, core::MessagePort& port);

  int fd_;
  int wakeFd_;
  std::filesystem::path path_;
  std::thread thread_;
  std::mutex mutex_;
  std::map<uintptr_t, std::string> mailbox_;
  uintptr_t nextId_ = 1;
};

// The second start's end: sends the arguments to the running copy.
core::Status SendHandOff(const std::filesystem::path& socketPath, const std::vector<std::string>& args);

}  // namespace vantoro::app
