#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::test {

// A child process with pipes to its standard input and output, for tests that
// need real separate processes (instance table, hand-off, the programs).
class Subprocess {
 public:
  // env entries "NAME=value" are added to the parent's environment.
  Subprocess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  void writeLine(const std::string& line);
  void closeInput();
  // The next line of standard output, or nullopt on end or time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything the child writes until it closes its output.
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Exit status (or 128 + signal); nullopt when the child did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void kill(int signal);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// Runs a program to its end and returns (exit status, standard output + error).
std::pair<int, std::string> RunProgram(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env = {});

}  // namespace vantoro::test
