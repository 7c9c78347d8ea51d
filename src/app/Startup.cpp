/*
 * Builds the start-up state from the command line. It reads the switches, installs the global
 * configuration location and log, and then asks TSingleInstance whether this copy may run. Only
 * the Continue outcome returns an object; the other outcomes remove the log again and report
 * through exitCode and message. Finish reverses the start only once: it clears the global instance
 * pointer, unregisters the entry, saves the settings and closes the log.
 */
#include "app/Startup.h"

#include "app/ConfigLocation.h"
#include "core/Log.h"
#include "app/Settings.h"

namespace vantoro::app {

std::unique_ptr<TStartup> TStartup::Begin(int argc, const char* const* argv, int& exitCode, std::string& message) {
  std::unique_ptr<TStartup> s(new TStartup());
  // argv[0] is skipped, so args_ holds only the arguments that follow it.
  for (int i = 1; i < argc; ++i) s->args_.emplace_back(argv[i]);
  s->switches_ = ProgramSwitches::Read(s->args_);

  // Unit initialisation: the folder mode and the log switches.
  const PlatformFolders folders = PlatformFolders::FromSystem();
  // The location has to be set before the log, because the log is opened in the location's
  // configuration folder.
  SetConfigLocation(std::make_unique<TConfigLocation>(folders, ReadUserMode(folders.programFolder)));
  const auto& location = ConfigLocation();
  core::SetAppLog(std::make_unique<core::TLog>(location.ConfigFolder(), core::LogSwitches{s->switches_.debug, s->switches_.osddebug}));
  if (const std::string note = location.FallbackNote(); !note.empty())
    core::AppLog().LogText(2, "TConfigLocation", "ConfigFolder", note);

  TSingleInstance::Outcome outcome;
  s->instance_ = TSingleInstance::CheckInstance(TSingleInstance::Identity::OfThisProcess(location.ConfigFolder().string()),
                                                InstanceIpcNames::FromEnvironment(), s->args_, core::AppLog(), outcome);
  switch (outcome) {
    case TSingleInstance::Outcome::Continue:
      SetSingleInstance(s->instance_.get());
      core::AppLog().LogText(2, "TInstanceTable", "CheckInstance", "started with " + location.ConfigFolder().string());
      exitCode = 0;
      return s;
    case TSingleInstance::Outcome::HandedOff:
      exitCode = 0;
      message = "Vantoro already runs with this configuration folder; the arguments were handed to it.";
      break;
    case TSingleInstance::Outcome::AlreadyRunning:
      exitCode = 0;
      message = "Vantoro already runs with this configuration folder.";
      break;
    case TSingleInstance::Outcome::TableFull:
      exitCode = 1;
      message = "Eight copies of Vantoro run already.";
      break;
    case TSingleInstance::Outcome::Unavailable:
      exitCode = 1;
      message = "The table of running copies cannot be opened.";
      break;
  }
  // Every outcome except Continue ends here, and the log installed above is removed again before
  // null is returned.
  core::SetAppLog(nullptr);
  return nullptr;
}

TStartup::~TStartup() { Finish(); }

void TStartup::Finish() {
  // The flag lets the destructor call Finish after an explicit call without running the shut-down
  // steps a second time.
  if (finished_) return;
  finished_ = true;
  if (!instance_) return;  // start-up ended early; nothing was registered
  SetSingleInstance(nullptr);
  instance_->UnregisterInstance();
  SaveSettings();
  core::AppLog().Close();
  core::SetAppLog(nullptr);
}

}  // namespace vantoro::app
