/*
 * Starts a program as a child process whose standard input is one pipe and whose standard output
 * and error share a second pipe. Tests can write lines to it, read lines or all output against
 * deadlines, and reap it. readLine and readAll share buffer_, so text that readLine has already
 * read past a newline is what readAll returns first. wait stores the exit status in status_, and
 * kill and the destructor check it, so a reaped child is never signalled again.
 */
#include "support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantoro::test {

namespace {
using Clock = std::chrono::steady_clock;

// Clamps at zero because a negative poll timeout means waiting forever; once the deadline has
// passed, every poll returns at once.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int inPipe[2], outPipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the executed program; the dup2 copies on 0, 1
  // and 2 do not carry the flag, so they survive execve.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // The environment is built before fork, so the child only calls dup2, execve and _exit.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto& e : env) {
    // The name keeps its '=', so "PATH=x" replaces PATH but not PATHEXT; an entry without '='
    // gives an empty name, which matches and removes every inherited entry.
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(envStrings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
    envStrings.push_back(e);
  }
  std::vector<char*> args, envp;
  // execve is given args[0] as a path and does no PATH search, so argv[0] must name the file
  // itself.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // If execve fails, the child exits with 127, which wait then reports; _exit skips the parent's
  // atexit handlers and stream flushes in the copy.
  if (pid_ == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(outPipe[1], 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  // The parent keeps only the write end of the input pipe and the read end of the output pipe.
  in_ = inPipe[1];
  out_ = outPipe[0];
}

// A child that was never reaped is killed and then waited for up to 10 s, so no zombie remains;
// the output pipe is closed last.
Subprocess::~Subprocess() {
  if (in_ >= 0) ::close(in_);
  if (!status_) {
    kill(SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (out_ >= 0) ::close(out_);
}

// Handles partial writes and retries after EINTR; any other write error silently drops the rest of
// the line.
void Subprocess::writeLine(const std::string& line) {
  std::string s = line + "\n";
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(in_, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void Subprocess::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// A complete line already in buffer_ is returned without polling, and the deadline covers the
// whole call across reads. At end of output, unterminated text is returned once as a final line,
// and after that the call gives nullopt.
std::optional<std::string> Subprocess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, MsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) {
      if (buffer_.empty()) return std::nullopt;
      std::string rest;
      rest.swap(buffer_);
      return rest;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

// Reads until end of output, a read error or the deadline; on time-out it returns whatever arrived
// rather than failing.
std::string Subprocess::readAll(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string all;
  all.swap(buffer_);
  while (true) {
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, MsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  // A pidfd lets us wait for the child with a time-out and without polling.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  // If pidfd_open fails, control falls through to a blocking waitpid, so the timeout is not
  // enforced in that case.
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    const auto deadline = Clock::now() + timeout;
    int r;
    do {
      r = ::poll(&p, 1, MsLeft(deadline));
    } while (r < 0 && errno == EINTR);
    ::close(pidfd);
    // On time-out status_ stays empty and the child stays unreaped, so a later wait or the
    // destructor can try again.
    if (r == 0) return std::nullopt;
  }
  int st = 0;
  if (::waitpid(pid_, &st, 0) != pid_) return std::nullopt;
  // A child killed by a signal reports 128 plus the signal number; for example, SIGKILL (9) gives
  // 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

void Subprocess::kill(int signal) {
  if (!status_ && pid_ > 0) ::kill(pid_, signal);
}

// Input is closed at once so a program that reads stdin sees end of input. Output is drained
// before wait so a child cannot block on a full pipe. A run longer than 60 s yields status -1.
std::pair<int, std::string> RunProgram(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env) {
  Subprocess p(argv, env);
  p.closeInput();
  std::string out = p.readAll(std::chrono::seconds(60));
  auto st = p.wait(std::chrono::seconds(60));
  return {st.value_or(-1), out};
}

}  // namespace vantoro::test
