/*
 * Keeps the table of running copies in POSIX shared memory, with flock on a second shared object
 * serving as its cross-process mutex. Parse and Serialize convert between the fixed byte layout
 * and entries. Open maps the table, trying the machine-wide names first and the per-user ones
 * second. CheckInstance, UnregisterInstance, ClaimDevice and Snapshot each take Lock, read the
 * whole table and work on a copy; the ones that change it write the whole table back. self_
 * remembers the entry this copy registered, so CheckInstance must succeed before ClaimDevice can
 * publish claims to the table.
 */
#include "app/InstanceTable.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/ByteReader.h"
#include "core/Text.h"
#include "core/Utf8.h"

namespace vantoro::app {

namespace {

constexpr const char* kMutexId = "97A6E9190B374845A2EEEC5B058B8C9F";
constexpr const char* kTableId = "8789854C059D4E0B86A76907CA2E3086";

// The length byte is followed by the whole reserved field, so the reader always advances by max
// bytes. A stored length larger than the field is clamped: a length of 200 in the 16-byte label
// field yields at most 16 bytes.
std::string ReadShortString(core::ByteReader& r, size_t max) {
  const size_t len = r.u8();
  const std::string_view text = r.chars(max);
  return std::string(text.substr(0, len < text.size() ? len : text.size()));
}

// Cuts on a UTF-8 boundary and pads with zeros, so each field takes exactly 1+max bytes:
// 4+17+65+256+256+256 = 854, which is kEntrySize.
void WriteShortString(core::ByteWriter& w, std::string_view s, size_t max) {
  const std::string_view cut = core::TruncateUtf8(s, max);
  w.u8(static_cast<uint8_t>(cut.size()));
  w.chars(cut);
  w.zeros(max - cut.size());
}

// Returns -1 with errno left from shm_open. The mode is only corrected when this user owns the
// object, because fchmod on another user's object would fail.
int OpenShared(const std::string& name, mode_t mode) {
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  // Creating applies the umask; the machine-wide objects must be usable by every user.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != mode)
    ::fchmod(fd, mode);
  return fd;
}

}  // namespace

// Input shorter than 6836 bytes gives an empty table. Each entry is read through its own 854-byte
// sub-reader, so a field can never shift the start of the next entry.
TInstanceTable TInstanceTable::Parse(std::span<const uint8_t> bytes) {
  TInstanceTable t;
  if (bytes.size() < kSize) return t;
  core::ByteReader r(bytes.data(), kSize);
  uint32_t count = r.u32le();
  if (count > kMaxEntries) count = kMaxEntries;
  for (uint32_t i = 0; i < count; ++i) {
    core::ByteReader e = r.sub(kEntrySize);
    TInstanceEntry entry;
    entry.Window = e.u32le();
    entry.VersionLabel = ReadShortString(e, kLabelMax);
    entry.UserName = ReadShortString(e, kUserMax);
    entry.Claims = ReadShortString(e, kClaimsMax);
    entry.ConfigDir = ReadShortString(e, kPathMax);
    entry.ExePath = ReadShortString(e, kPathMax);
    t.entries.push_back(std::move(entry));
  }
  return t;
}

// Writes all 8 slots and zeroes the unused ones, so entries left from a longer table disappear.
// The layout is 4 + 8*854 = 6836 bytes, and entries beyond 8 are dropped.
void TInstanceTable::Serialize(std::span<uint8_t> out) const {
  core::ByteWriter w(out.first(kSize));
  const size_t count = entries.size() < kMaxEntries ? entries.size() : kMaxEntries;
  w.u32le(static_cast<uint32_t>(count));
  for (size_t i = 0; i < kMaxEntries; ++i) {
    if (i >= count) {
      w.zeros(kEntrySize);
      continue;
    }
    const auto& e = entries[i];
    w.u32le(e.Window);
    WriteShortString(w, e.VersionLabel, kLabelMax);
    WriteShortString(w, e.UserName, kUserMax);
    WriteShortString(w, e.Claims, kClaimsMax);
    WriteShortString(w, e.ConfigDir, kPathMax);
    WriteShortString(w, e.ExePath, kPathMax);
  }
}

// The empty namespace yields "/" plus the id. Namespace "t" yields "/vantoro-t-" plus the id. The
// local names append "." and the uid, for example ".1000". The socket prefix is a file name, so it
// has no leading slash.
InstanceIpcNames InstanceIpcNames::ForNamespace(std::string_view ns) {
  InstanceIpcNames n;
  const std::string prefix = ns.empty() ? "/" : "/vantoro-" + std::string(ns) + "-";
  const std::string user = "." + std::to_string(::getuid());
  n.mutexGlobal = prefix + kMutexId;
  n.mutexLocal = prefix + kMutexId + user;
  n.tableGlobal = prefix + kTableId;
  n.tableLocal = prefix + kTableId + user;
  n.socketPrefix = ns.empty() ? "vantoro-" : "vantoro-" + std::string(ns) + "-";
  return n;
}

InstanceIpcNames InstanceIpcNames::FromEnvironment() {
  const char* ns = std::getenv("VANTORO_IPC_NAMESPACE");
  return ForNamespace(ns ? ns : "");
}

bool ProcessRunsExecutable(uint32_t pid, std::string_view exePath) {
  if (pid == 0) return false;
  // ESRCH means no such process. Any other failure, such as EPERM for another user's process,
  // still means it exists.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // A reused process id runs some other program.
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  if (ec) return true;  // another user's process: cannot tell, so it counts as running
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel marks a replaced or removed binary with this suffix, so it is stripped to still
  // match the recorded path.
  if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  // Cut the same way as the stored field, so a path over 255 bytes still compares equal.
  return core::EqualsIgnoreCase(core::TruncateUtf8(exe, TInstanceTable::kPathMax), exePath);
}

class TInstanceRegistry::Lock {
 public:
  // The thread mutex is taken before flock because flock on the shared descriptor does not exclude
  // other threads. The flock is retried when a signal interrupts it.
  explicit Lock(TInstanceRegistry& r) : guard_(r.threadMutex_), fd_(r.mutexFd_) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~Lock() { ::flock(fd_, LOCK_UN); }

 private:
  std::lock_guard<std::mutex> guard_;
  int fd_;
};

std::unique_ptr<TInstanceRegistry> TInstanceRegistry::Open(const InstanceIpcNames& names,
                                                           core::Status* error, ProcessProbe probe) {
  std::string lastError;
  // World-shared objects (0666) are tried first, then private ones (0600). The first pair that
  // maps is returned with local_ recording which pair it was.
  for (bool local : {false, true}) {
    const std::string& mutexName = local ? names.mutexLocal : names.mutexGlobal;
    const std::string& tableName = local ? names.tableLocal : names.tableGlobal;
    const mode_t mode = local ? 0600 : 0666;
    int mutexFd = OpenShared(mutexName, mode);
    if (mutexFd < 0) {
      lastError = core::ErrnoText("shm_open " + mutexName, errno);
      continue;
    }
    // Held while the table is created and grown, so two starting copies cannot race on ftruncate.
    while (::flock(mutexFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    int tableFd = OpenShared(tableName, mode);
    struct stat st {};
    bool ok = tableFd >= 0 && ::fstat(tableFd, &st) == 0;
    // A short object would fault on access; grow it (new bytes read as zero).
    if (ok && static_cast<size_t>(st.st_size) < TInstanceTable::kSize)
      ok = ::ftruncate(tableFd, TInstanceTable::kSize) == 0;
    void* map = ok ? ::mmap(nullptr, TInstanceTable::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, tableFd, 0)
                   : MAP_FAILED;
    if (map == MAP_FAILED) lastError = core::ErrnoText("shared table " + tableName, errno);
    ::flock(mutexFd, LOCK_UN);
    if (map != MAP_FAILED)
      return std::unique_ptr<TInstanceRegistry>(
          new TInstanceRegistry(mutexFd, tableFd, static_cast<uint8_t*>(map), local, std::move(probe)));
    if (tableFd >= 0) ::close(tableFd);
    ::close(mutexFd);
  }
  // When both attempts fail, only the later error is reported.
  if (error) *error = core::Status::Error(lastError);
  return nullptr;
}

TInstanceRegistry::TInstanceRegistry(int mutexFd, int tableFd, uint8_t* map, bool local, ProcessProbe probe)
    : mutexFd_(mutexFd), tableFd_(tableFd), map_(map), local_(local), probe_(std::move(probe)) {}

TInstanceRegistry::~TInstanceRegistry() {
  ::munmap(map_, TInstanceTable::kSize);
  ::close(tableFd_);
  ::close(mutexFd_);
}

// Takes no lock itself; every caller in this file already holds Lock.
TInstanceTable TInstanceRegistry::Read() const { return TInstanceTable::Parse({map_, TInstanceTable::kSize}); }

void TInstanceRegistry::Write(const TInstanceTable& t) {
  // Serialise aside, then copy, so the shared block never holds a half entry
  // for readers that do not take the lock.
  uint8_t buf[TInstanceTable::kSize];
  t.Serialize(buf);
  std::copy(buf, buf + TInstanceTable::kSize, map_);
}

// The pid alone is not enough, because one process may hold registries of several folders and
// labels.
std::optional<size_t> TInstanceRegistry::FindOwn(const TInstanceTable& t) const {
  if (!self_) return std::nullopt;
  for (size_t i = 0; i < t.entries.size(); ++i) {
    const auto& e = t.entries[i];
    if (e.Window == self_->Window && core::EqualsIgnoreCase(e.ConfigDir, self_->ConfigDir) &&
        core::EqualsIgnoreCase(e.VersionLabel, self_->VersionLabel))
      return i;
  }
  return std::nullopt;
}

TInstanceRegistry::CheckOutcome TInstanceRegistry::CheckInstance(const TInstanceEntry& self,
                                                                 const std::function<void()>& beforeRegister) {
  Lock lock(*this);
  TInstanceTable t = Read();
  // Kept as stored, so comparisons see the same cut texts the table holds.
  TInstanceTable normal;
  normal.entries.push_back(self);
  uint8_t buf[TInstanceTable::kSize];
  normal.Serialize(buf);
  // Round-trips self through the layout, so a 300-byte ExePath becomes the same 255-byte cut that
  // other copies store and compare against.
  const TInstanceEntry me = TInstanceTable::Parse(buf).entries.front();

  bool changed = false;
  for (size_t i = 0; i < t.entries.size();) {
    const auto& e = t.entries[i];
    const bool same = core::EqualsIgnoreCase(e.ConfigDir, me.ConfigDir) &&
                      core::EqualsIgnoreCase(e.VersionLabel, me.VersionLabel);
    // A matching entry whose process is gone is dropped, and i is not advanced because the next
    // entry has moved into slot i. Entries of other folders or labels, such as the timer service,
    // are never probed.
    if (same && !probe_(e.Window, e.ExePath)) {
      t.entries.erase(t.entries.begin() + static_cast<ptrdiff_t>(i));
      changed = true;
      continue;
    }
    if (same) {
      if (changed) Write(t);
      // The first live match wins, and pruned entries are written back before returning.
      return {CheckResult::AlreadyRunning, e};
    }
    ++i;
  }
  // Counted after pruning, over every folder and label.
  if (t.entries.size() >= TInstanceTable::kMaxEntries) {
    if (changed) Write(t);
    return {CheckResult::TableFull, std::nullopt};
  }
  if (beforeRegister) beforeRegister();
  TInstanceEntry added = me;
  // A fresh registration owns no devices, so the claims in the table and in ownClaims_ both start
  // empty.
  added.Claims.clear();
  t.entries.push_back(added);
  Write(t);
  self_ = added;
  ownClaims_.clear();
  return {CheckResult::Registered, std::nullopt};
}

void TInstanceRegistry::UnregisterInstance() {
  Lock lock(*this);
  TInstanceTable t = Read();
  if (auto i = FindOwn(t)) {
    t.entries.erase(t.entries.begin() + static_cast<ptrdiff_t>(*i));
    Write(t);
  }
  self_.reset();
}

bool TInstanceRegistry::ClaimDevice(std::string_view instanceId, ClaimOp op) {
  // The bars keep ids apart: "|7|" is not found inside "|17|".
  const std::string key = "|" + std::string(instanceId) + "|";
  Lock lock(*this);
  const bool mine = ownClaims_.find(key) != std::string::npos;
  // These shortcuts answer from ownClaims_ without reading the table.
  if (op != ClaimOp::Remove && mine) return true;
  if (op == ClaimOp::Remove && !mine) return false;

  TInstanceTable t = Read();
  const std::optional<size_t> own = FindOwn(t);
  // An empty id gives "||", which skips the check for other copies' claims.
  if (op != ClaimOp::Remove && key != "||") {
    for (size_t i = 0; i < t.entries.size(); ++i) {
      if (own && i == *own) continue;
      if (core::FindIgnoreCase(t.entries[i].Claims, key) != std::string::npos) return false;
    }
  }
  std::string claims = ownClaims_;
  switch (op) {
    // Query reports that no other copy holds the device and changes nothing.
    case ClaimOp::Query: return true;
    case ClaimOp::Set: claims = key; break;
    case ClaimOp::Add: claims += key; break;
    // find cannot fail here, because mine was checked above.
    case ClaimOp::Remove: claims.erase(claims.find(key), key.size()); break;
  }
  // A claim that does not fit the shared field would be invisible to the other
  // copies, and two of them could open one tuner.
  if (claims.size() > TInstanceTable::kClaimsMax) return false;
  ownClaims_ = claims;
  // Without a registered entry, the claims are only kept in ownClaims_ and other copies cannot see
  // them.
  if (own) {
    t.entries[*own].Claims = ownClaims_;
    Write(t);
  }
  return true;
}

std::vector<TInstanceEntry> TInstanceRegistry::Snapshot() {
  Lock lock(*this);
  return Read().entries;
}

}  // namespace vantoro::app
