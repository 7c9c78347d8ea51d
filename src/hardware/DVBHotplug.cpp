/*
 * Watches a device folder with inotify on a thread of its own and calls the handler once a burst
 * of changes has gone quiet. The constructor opens the inotify descriptor and a stop pipe, adds
 * the watches and only then starts the thread, which runs Run. The destructor writes to the stop
 * pipe so that the poll in Run wakes up and returns, and then joins the thread. RefreshDevices is
 * separate: it rescans the list and saves it.
 */
#include "hardware/DVBHotplug.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/Log.h"
#include "core/Thread.h"
#include "hardware/DeviceListFile.h"

namespace vantoro::hardware {

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ATTRIB;

}  // namespace

TDVBHotplugWatch::TDVBHotplugWatch(std::filesystem::path folder, std::function<void()> onChange)
    : folder_(std::move(folder)), onChange_(std::move(onChange)) {
  // Non-blocking, so the read loop in Run ends with a failed read once the queue is drained
  // instead of blocking.
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // On failure fd_ is -1, so Running() is false, and no thread starts, so the destructor only
  // closes whatever descriptors are open.
  if (fd_ < 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    core::AppLog().LogText(0, "TDVBHotplugWatch", "Start", "tuners plugged in later are not seen (no inotify)");
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  WatchTree();
  thread_ = std::thread([this] {
    core::NameThisThread("dvb hotplug");
    Run();
  });
}

TDVBHotplugWatch::~TDVBHotplugWatch() {
  if (thread_.joinable()) {
    const char stop = 1;
    // One byte makes the pipe's read end ready in Run, which then returns, so the join does not
    // wait forever.
    [[maybe_unused]] const ssize_t written = write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {fd_, stopPipe_[0], stopPipe_[1]})
    if (fd >= 0) close(fd);
}

void TDVBHotplugWatch::WatchTree() {
  // The parent tells when the folder itself comes or goes; the adapters'
  // folders tell about their nodes. Adding a watch twice is harmless.
  parentWatch_ = inotify_add_watch(fd_, folder_.parent_path().c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO);
  if (inotify_add_watch(fd_, folder_.c_str(), kEvents) < 0) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder_, ec))
    if (e.is_directory(ec)) inotify_add_watch(fd_, e.path().c_str(), kEvents);
}

void TDVBHotplugWatch::Run() {
  alignas(inotify_event) std::array<char, 4096> buffer;
  bool pending = false;
  for (;;) {
    std::array<pollfd, 2> p{{{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}}};
    // Waits forever while nothing is pending, otherwise kSettle. Each new event restarts that
    // wait, so events at 0, 100 and 250 ms give one call at about 550 ms.
    const int ready = poll(p.data(), p.size(), pending ? static_cast<int>(kSettle.count()) : -1);
    if (ready < 0 && errno == EINTR) continue;
    // A poll error other than an interrupted call, or a byte on the stop pipe, ends the thread.
    if (ready < 0 || p[1].revents) return;
    if (ready == 0) {
      // Quiet for a while: the adapter is complete (or gone).
      pending = false;
      onChange_();
      continue;
    }
    ssize_t n;
    while ((n = read(fd_, buffer.data(), buffer.size())) > 0) {
      // Each record is a header followed by e->len name bytes; the loop stops when a whole header
      // no longer fits.
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        // Of the parent only the folder itself counts, not every other node.
        if (e->wd != parentWatch_ || (e->len && folder_.filename() == e->name)) pending = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    // Run repeats this after every batch so that a folder or adapter folder that has just appeared
    // gets its watch.
    WatchTree();
  }
}

// The counts only go to the log; the result is that of SaveDeviceList.
bool RefreshDevices(TDVBDevice& list, const std::filesystem::path& file) {
  const size_t before = list.Count();
  ScanDevices(list);
  core::AppLog().LogText(0, "TDVBDevice", "Hotplug",
                         std::to_string(before) + " devices before, " + std::to_string(list.Count()) + " now");
  return SaveDeviceList(list, file);
}

}  // namespace vantoro::hardware
