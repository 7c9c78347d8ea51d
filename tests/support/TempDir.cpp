/*
 * Gives each test a fresh folder made by mkdtemp that its destructor removes recursively, along
 * with helpers for writing and reading whole files, names unique across processes and calls,
 * waiting for text to appear in a file, and putting a program into a folder.
 */
#include "support/TempDir.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantoro::test {

TempDir::TempDir() {
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantoro-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are restored on the top folder before removal; errors go to ec, so the
  // destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadText(const std::filesystem::path& file) {
  // A file that cannot be opened yields an empty string, which WaitForFileContaining treats as not
  // yet containing the needle.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // The process id separates concurrent test processes, and the atomic counter separates calls
  // within one process.
  return prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace vantoro::test

#include <poll.h>
#include <sys/inotify.h>

#include <chrono>

namespace vantoro::test {

bool WaitForFileContaining(const std::filesystem::path& file, const std::string& needle, int timeoutMs) {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  ::inotify_add_watch(fd, file.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool found = false;
  while (true) {
    // The file is checked before each wait, so text already present returns at once; events only
    // serve as wake-ups and are drained unread.
    if (ReadText(file).find(needle) != std::string::npos) {
      found = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) > 0) {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  ::close(fd);
  return found;
}

std::filesystem::path PlaceProgram(const std::filesystem::path& program, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto target = folder / program.filename();
  std::error_code ec;
  std::filesystem::create_hard_link(program, target, ec);
  // Hard links fail across file systems or onto an existing target; the copy then overwrites the
  // target.
  if (ec) std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

}  // namespace vantoro::test
