/*
 * Passes command-line arguments from a newly started copy of the program to one already running,
 * over a Unix stream socket in a private per-user folder. SendHandOff connects and writes each
 * argument followed by a NUL byte. THandOffServer accepts connections on a background thread,
 * accepts only peers running as the same user, and splits the bytes back into arguments. It stores
 * them joined by "\r" in a mailbox under a fresh id and posts kMsgHandOff carrying that id, and
 * the receiver takes the text out once with ReceiveParams. Stop wakes the thread through an
 * eventfd and joins it.
 */
#include "app/HandOff.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Thread.h"

namespace vantoro::app {

namespace {

// How long Serve waits for each read before dropping a silent client.
constexpr int kReadTimeoutMs = 2000;

bool FillAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // sun_path must also hold the terminating NUL, so a path exactly as long as the buffer is
  // refused.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

core::Status EnsurePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return core::Status::Error(core::ErrnoText("cannot create " + folder.string(), errno));
  struct stat st {};
  // lstat rather than stat, so a symbolic link placed at that name fails the directory check
  // instead of being followed.
  if (::lstat(folder.c_str(), &st) != 0)
    return core::Status::Error(core::ErrnoText("cannot inspect " + folder.string(), errno));
  // In a shared /tmp someone else could have made the folder first.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return core::Status::Error(folder.string() + " is not a private folder of this user");
  return core::Status::Ok();
}

}  // namespace

core::Status HandOffFolder(std::filesystem::path& folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative XDG_RUNTIME_DIR is ignored; the /tmp fallback is made per user by the effective uid
  // in its name.
  if (runtime && runtime[0] == '/') {
    folder = std::filesystem::path(runtime) / "vantoro";
  } else {
    folder = "/tmp/vantoro-" + std::to_string(::geteuid());
  }
  return EnsurePrivateFolder(folder);
}

std::filesystem::path HandOffSocketPath(const std::filesystem::path& folder, const std::string& prefix,
                                        uint32_t pid) {
  // With prefix "vantoro-" and pid 4242 this gives folder/"vantoro-4242.sock".
  return folder / (prefix + std::to_string(pid) + ".sock");
}

std::string JoinHandOffArgs(const std::vector<std::string>& args) {
  // With no arguments the text is a single space, so a real hand-off is never empty, unlike
  // ReceiveParams' answer for an unknown id.
  if (args.empty()) return " ";
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments are joined by "\r": {"a","b"} becomes "a\rb".
    if (i) text += '\r';
    text += args[i];
  }
  return text;
}

std::unique_ptr<THandOffServer> THandOffServer::Listen(const std::filesystem::path& socketPath,
                                                       core::Status* error) {
  sockaddr_un addr;
  if (!FillAddress(socketPath, addr)) {
    if (error) *error = core::Status::Error("socket path too long: " + socketPath.string());
    return nullptr;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = core::Status::Error(core::ErrnoText("socket", errno));
    return nullptr;
  }
  // A socket file left by a copy that died holds the same name.
  ::unlink(socketPath.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    if (error) *error = core::Status::Error(core::ErrnoText("cannot listen on " + socketPath.string(), errno));
    ::close(fd);
    return nullptr;
  }
  ::chmod(socketPath.c_str(), 0600);
  return std::unique_ptr<THandOffServer>(new THandOffServer(fd, socketPath));
}

THandOffServer::THandOffServer(int fd, std::filesystem::path path)
    : fd_(fd), wakeFd_(::eventfd(0, EFD_CLOEXEC)), path_(std::move(path)) {}

THandOffServer::~THandOffServer() {
  // The thread is joined before the descriptors close, so Run never polls a closed descriptor.
  Stop();
  ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  ::unlink(path_.c_str());
}

void THandOffServer::Start(core::MessagePort& port) {
  // A second Start is ignored while the thread runs; port is captured by reference and must
  // outlive that thread.
  if (thread_.joinable()) return;
  thread_ = std::thread([this, &port] {
    core::NameThisThread("hand-off");
    Run(port);
  });
}

void THandOffServer::Stop() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  // Writing to the eventfd makes it readable, which wakes the poll in Run.
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
}

void THandOffServer::Run(core::MessagePort& port) {
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // Waits without a timeout; any poll error other than EINTR ends the thread.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake-up wins over pending connections, so Stop returns even while clients keep arriving.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Clients are served one at a time on this thread, so a slow client holds up the rest for up
    // to the read timeout per read.
    Serve(client, port);
    ::close(client);
  }
}

void THandOffServer::Serve(int client, core::MessagePort& port) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the connecting process's credentials; a peer running as another user is
  // dropped without reply.
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;

  std::string data;
  char buf[4096];
  // Reading stops when the peer closes; once more than kMaxMessage bytes have arrived, the whole
  // message is discarded.
  while (data.size() <= kMaxMessage) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) return;  // a peer that stalls is dropped
    ssize_t n = ::read(client, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (data.size() > kMaxMessage) return;

  // Arguments arrive as NUL-terminated texts.
  std::vector<std::string> args;
  size_t start = 0;
  // A trailing NUL adds no empty argument, and a last argument without a NUL still counts.
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    args.emplace_back(data, start, end - start);
    start = end + 1;
  }
  uintptr_t id;
  {
    // The mailbox is shared with ReceiveParams on the receiving thread, so both take mutex_.
    std::lock_guard lock(mutex_);
    id = nextId_++;
    mailbox_[id] = JoinHandOffArgs(args);
  }
  // Only the id travels in the message; the text waits in the mailbox until it is taken.
  port.post(kMsgHandOff, id, 0);
}

std::string THandOffServer::ReceiveParams(uintptr_t wParam) {
  std::lock_guard lock(mutex_);
  auto it = mailbox_.find(wParam);
  // Unknown or already-taken ids give empty text, so each entry is handed out once.
  if (it == mailbox_.end()) return {};
  std::string text = std::move(it->second);
  mailbox_.erase(it);
  return text;
}

core::Status SendHandOff(const std::filesystem::path& socketPath, const std::vector<std::string>& args) {
  sockaddr_un addr;
  if (!FillAddress(socketPath, addr)) return core::Status::Error("socket path too long");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::Status::Error(core::ErrnoText("socket", errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return core::Status::Error(core::ErrnoText("cannot reach the running copy at " + socketPath.string(), err));
  }
  std::string data;
  for (const auto& a : args) {
    data += a;
    data.push_back('\0');
  }
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return core::Status::Error(core::ErrnoText("hand-off", err));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // Closing the socket ends the message; Serve reads until it sees that end.
  return core::Status::Ok();
}

}  // namespace vantoro::app
