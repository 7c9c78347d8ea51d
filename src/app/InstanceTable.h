#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/DeviceClaim.h"
#include "core/Status.h"

namespace vantoro::app {

// One running copy of the program, as the copies see each other.
struct TInstanceEntry {
  uint32_t Window = 0;  // the process id of the copy
  std::string VersionLabel;
  std::string UserName;
  std::string Claims;  // "|id|" per claimed device, concatenated
  std::string ConfigDir;
  std::string ExePath;
  bool operator==(const TInstanceEntry&) const = default;
};

// The table shared by all copies: a fixed 6836-byte layout, little-endian,
// text fields as a length byte plus reserved space.
struct TInstanceTable {
  static constexpr size_t kSize = 6836;
  static constexpr size_t kEntrySize = 854;
  static constexpr size_t kMaxEntries = 8;
  static constexpr size_t kLabelMax = 16;
  static constexpr size_t kUserMax = 64;
  static constexpr size_t kClaimsMax = 255;
  static constexpr size_t kPathMax = 255;

  std::vector<TInstanceEntry> entries;

  // Any process may write the shared block, so nothing read is trusted: the
  // count is clamped to 8 and every length to its field.
  static TInstanceTable Parse(std::span<const uint8_t> bytes);
  // Writes exactly kSize bytes; texts longer than their field are cut on a
  // character boundary.
  void Serialize(std::span<uint8_t> out) const;
};

// The version label that separates builds whose copies must not see each other.
inline constexpr const char* kVersionLabel = "Vantoro 1";
// The label of `vantoro-cli timers run`: a copy of its own beside the desktop
// program of the same folder (claims are seen across labels).
inline constexpr const char* kTimerServiceLabel = "Vantoro 1 timers";

// Names of the shared objects. The defaults are machine-wide; a test or a
// sandboxed run gives a namespace of its own.
struct InstanceIpcNames {
  std::string mutexGlobal, mutexLocal, tableGlobal, tableLocal;
  std::string socketPrefix;  // file-name prefix of hand-off sockets
  // VANTORO_IPC_NAMESPACE, when set, keeps the objects apart from real copies.
  static InstanceIpcNames ForNamespace(std::string_view ns);
  static InstanceIpcNames FromEnvironment();
};

// Whether the copy of an entry still runs.
using ProcessProbe = std::function<bool(uint32_t pid, std::string_view exePath)>;
// A live process that runs the given executable.
bool ProcessRunsExecutable(uint32_t pid, std::string_view exePath);

using core::ClaimOp;

// The instance table in POSIX shared memory with a flock'd object as its
// mutex. Thread-safe.
class TInstanceRegistry {
 public:
  // Maps the table under the machine-wide names, else the per-user ones.
  static std::unique_ptr<TInstanceRegistry> Open(const InstanceIpcNames& names, core::Status* error,
                                                 ProcessProbe probe = ProcessRunsExecutable);
  ~TInstanceRegistry();

  enum class CheckResult { Registered, AlreadyRunning, TableFull };
  struct CheckOutcome {
    CheckResult result;
    std::optional<TInstanceEntry> running;  // the entry of the copy already running
  };
  // Finds the entry of this configuration folder and label (case ignored);
  // removes it if its process is gone; registers this copy when none is left.
  // beforeRegister runs under the lock just before the entry is added (the
  // hand-off socket is opened there so no second start finds an entry without one).
  CheckOutcome CheckInstance(const TInstanceEntry& self,
                             const std::function<void()>& beforeRegister = {});
  void UnregisterInstance();
  bool ClaimDevice(std::string_view instanceId, ClaimOp op);
  std::vector<TInstanceEntry> Snapshot();
  bool usesLocalNames() const { return local_; }

 private:
  TInstanceRegistry(int mutexFd, int tableFd, uint8_t* map, bool local, ProcessProbe probe);
  class Lock;
  TInstanceTable Read() const;
  void Write(const TInstanceTable& t);
  std::optional<size_t> FindOwn(const TInstanceTable& t) const;

  std::mutex threadMutex_;  // flock does not exclude threads sharing one descriptor
  int mutexFd_;
  int tableFd_;
  uint8_t* map_;
  bool local_;
  ProcessProbe probe_;
  std::optional<TInstanceEntry> self_;
  std::string ownClaims_;
};

}  // namespace vantoro::app
