/*
 * Decides at start whether this copy runs or passes its arguments to a copy already running.
 * CheckInstance opens the shared instance registry and builds this copy's entry. It asks the
 * registry to register the entry, passing a callback that opens this copy's hand-off listener.
 * When a running copy is reported, the arguments are sent to its socket if program, user and
 * length allow. The returned object owns registry and listener. A global atomic pointer, set by
 * SetSingleInstance, lets the free ClaimDevice reach it; the destructor clears that pointer and
 * unregisters.
 */
#include "app/SingleInstance.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "core/Log.h"
#include "core/Text.h"
#include "core/Utf8.h"

namespace vantoro::app {

namespace {
// Atomic so ClaimDevice can read it from any thread; null means no registered copy.
std::atomic<TSingleInstance*> gInstance{nullptr};
constexpr const char* kOrigin = "TInstanceTable";
}  // namespace

TSingleInstance::Identity TSingleInstance::Identity::OfThisProcess(const std::string& configDir) {
  Identity id;
  id.configDir = configDir;
  std::error_code ec;
  // If the link cannot be read, exePath is empty.
  id.exePath = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // Without a password entry, userName stays empty.
  if (const passwd* pw = ::getpwuid(::geteuid())) id.userName = pw->pw_name;
  id.pid = static_cast<uint32_t>(::getpid());
  return id;
}

std::unique_ptr<TSingleInstance> TSingleInstance::CheckInstance(const Identity& self, const InstanceIpcNames& names,
                                                                const std::vector<std::string>& args, core::TLog& log,
                                                                Outcome& outcome) {
  core::Status error = core::Status::Ok();
  auto registry = TInstanceRegistry::Open(names, &error);
  if (!registry) {
    log.LogText(2, kOrigin, "CheckInstance", "instance table unavailable: " + error.message());
    outcome = Outcome::Unavailable;
    return nullptr;
  }

  std::filesystem::path folder;
  // A folder error is not fatal: it only rules out hand-off, being logged on Registered and
  // blocking the send on AlreadyRunning.
  const core::Status folderStatus = HandOffFolder(folder);

  TInstanceEntry me;
  // Window holds the pid, and a running copy's socket path is later built from that field.
  me.Window = self.pid;
  me.VersionLabel = kVersionLabel;
  me.UserName = self.userName;
  me.ConfigDir = self.configDir;
  me.ExePath = self.exePath;

  std::unique_ptr<THandOffServer> server;
  // The listener opens only when the folder is available. A listen failure is logged and leaves
  // server null, so the copy runs without hand-off.
  auto result = registry->CheckInstance(me, [&] {
    if (!folderStatus) return;
    core::Status listenError = core::Status::Ok();
    server = THandOffServer::Listen(HandOffSocketPath(folder, names.socketPrefix, self.pid), &listenError);
    if (!server) log.LogText(2, kOrigin, "CheckInstance", "no hand-off: " + listenError.message());
  });

  switch (result.result) {
    case TInstanceRegistry::CheckResult::Registered:
      if (!folderStatus) log.LogText(2, kOrigin, "CheckInstance", "no hand-off: " + folderStatus.message());
      outcome = Outcome::Continue;
      // The constructor is private, hence new here rather than make_unique.
      return std::unique_ptr<TSingleInstance>(new TSingleInstance(std::move(registry), std::move(server)));
    case TInstanceRegistry::CheckResult::TableFull:
      outcome = Outcome::TableFull;
      return nullptr;
    case TInstanceRegistry::CheckResult::AlreadyRunning:
      break;
  }

  outcome = Outcome::AlreadyRunning;
  const TInstanceEntry& running = *result.running;
  const std::string text = JoinHandOffArgs(args);
  // This copy's path is cut to kPathMax with TruncateUtf8 before the case-insensitive comparison
  // with the running entry.
  const bool sameProgram = core::EqualsIgnoreCase(running.ExePath, core::TruncateUtf8(self.exePath, TInstanceTable::kPathMax));
  // All must hold: a window number, the same program and user, a folder, and at most 255 code
  // points. Otherwise the outcome stays AlreadyRunning.
  if (running.Window != 0 && sameProgram && running.UserName == self.userName && folderStatus &&
      core::CodePointCount(text) <= kMaxHandOffChars) {
    const auto path = HandOffSocketPath(folder, names.socketPrefix, running.Window);
    // The argument list is sent; text served only for the length check.
    if (core::Status s = SendHandOff(path, args)) {
      outcome = Outcome::HandedOff;
    } else {
      log.LogText(2, kOrigin, "CheckInstance", s.message());
    }
  }
  return nullptr;
}

TSingleInstance::TSingleInstance(std::unique_ptr<TInstanceRegistry> registry, std::unique_ptr<THandOffServer> server)
    : registry_(std::move(registry)), server_(std::move(server)) {}

TSingleInstance::~TSingleInstance() {
  // The global pointer is cleared first, so ClaimDevice stops reaching this object before its
  // entry leaves the registry.
  SetSingleInstance(nullptr);
  UnregisterInstance();
}

void TSingleInstance::RegisterWindow(core::MessagePort& port) {
  if (server_) server_->Start(port);
}

std::string TSingleInstance::ReceiveParams(uintptr_t wParam) {
  return server_ ? server_->ReceiveParams(wParam) : std::string();
}

// registered_ lets a repeated call, explicit and then from the destructor, skip the registry.
void TSingleInstance::UnregisterInstance() {
  if (server_) server_->Stop();
  if (registered_) registry_->UnregisterInstance();
  registered_ = false;
  server_.reset();
}

bool TSingleInstance::ClaimDevice(std::string_view instanceId, ClaimOp op) {
  return registry_->ClaimDevice(instanceId, op);
}

void SetSingleInstance(TSingleInstance* instance) {
  TSingleInstance* expected = gInstance.load();
  // Every non-null instance replaces the pointer, and null clears it; the store is skipped only
  // when both are null.
  if (instance || expected) gInstance.store(instance);
}

bool ClaimDevice(std::string_view instanceId, ClaimOp op) {
  TSingleInstance* instance = gInstance.load();
  // Without a registered instance every claim succeeds.
  return instance ? instance->ClaimDevice(instanceId, op) : true;
}

}  // namespace vantoro::app
