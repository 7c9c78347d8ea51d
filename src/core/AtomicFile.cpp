#include "core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vantoro::core {

namespace {

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  // Closes explicitly, since close can report a deferred write error.
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }
  void keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

Status WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(ErrnoText("write", errno));
    }
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

}  // namespace

Status WriteFileAtomically(const std::filesystem::path& path, std::string_view data,
                           unsigned newMode) {
  // A file kept as a link (a dotfiles folder, say) stays a link: the file it
  // points to is the one replaced.
  std::error_code ec;
  const std::filesystem::path resolved =
      std::filesystem::is_symlink(path, ec) ? std::filesystem::weakly_canonical(path, ec) : path;
  const std::string target = (ec ? path : resolved).string();
  // The temporary name stays within the 255-byte name limit however long the target's is.
  const std::string name = (ec ? path : resolved).filename().string().substr(0, 200);
  const std::filesystem::path folder = (ec ? path : resolved).parent_path();
  std::string temp = ((folder.empty() ? std::filesystem::path(".") : folder) / ("." + name + ".tmp.XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Status::Error(ErrnoText("cannot create " + temp, errno));
  TempFile tmp(fd, temp);

  struct stat st {};
  const mode_t mode = (::stat(target.c_str(), &st) == 0) ? (st.st_mode & 07777) : newMode;
  if (::fchmod(fd, mode) != 0) return Status::Error(ErrnoText("chmod " + temp, errno));

  if (Status s = WriteAll(fd, data); !s) return Status::Error(s.message() + " (" + temp + ")");
  if (::fsync(fd) != 0) return Status::Error(ErrnoText("fsync " + temp, errno));
  if (tmp.close() != 0) return Status::Error(ErrnoText("close " + temp, errno));
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return Status::Error(ErrnoText("cannot replace " + target, errno));
  tmp.keep();

  // Make the rename itself durable.
  const std::string dir = folder.empty() ? "." : folder.string();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::Ok();
}

Status ReadWholeFile(const std::filesystem::path& path, std::string& out, size_t maxBytes) {
  out.clear();
  // Non-blocking, so a FIFO in the file's place does not hang the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Status::Error(ErrnoText("cannot open " + path.string(), errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::Error("not a regular file: " + path.string());
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return Status::Error("file too large: " + path.string());
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Status::Error(ErrnoText("cannot read " + path.string(), err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return Status::Error("file too large: " + path.string());
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Status::Ok();
}

}  // namespace vantoro::core
