#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ParamProcessor.h"
#include "app/SingleInstance.h"

namespace vantoro::app {

// The frame's start and end around the main window, in their fixed order:
// configuration folder and log switches, then the single-instance check; at
// the end the instance entry is removed, then "dvboptions.ini" is written
// and the log closed.
class TStartup {
 public:
  // Runs the first steps of start-up. Returns null when this copy is to end
  // (the arguments were handed to the running copy, eight copies run, or the
  // instance table is unavailable); exitCode and message say why.
  static std::unique_ptr<TStartup> Begin(int argc, const char* const* argv, int& exitCode, std::string& message);
  ~TStartup();

  const std::vector<std::string>& args() const { return args_; }
  const ProgramSwitches& switches() const { return switches_; }
  TSingleInstance& instance() { return *instance_; }
  // The own command line as a parameter text, for the main window's first activation.
  std::string OwnParams() const { return OwnCommandLineText(args_); }

  // Shut-down after the message loop: entry removed, settings written, log closed.
  void Finish();

 private:
  TStartup() = default;

  std::vector<std::string> args_;
  ProgramSwitches switches_;
  std::unique_ptr<TSingleInstance> instance_;
  bool finished_ = false;
};

}  // namespace vantoro::app
