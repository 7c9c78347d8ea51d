/*
 * Implements the config verb. It takes no arguments and prints the configuration folder that
 * ConfigLocation resolves, the settings file path and the log file path inside that folder. It
 * also prints the location's fallback note when there is one.
 */
#include <ostream>

#include "app/ConfigLocation.h"
#include "core/Log.h"
#include "app/Settings.h"
#include "cli/CliCommand.h"

namespace vantoro::cli {

CliCommand ConfigCommand() {
  return {"config", "show the configuration folder and the files in it",
          "Usage: vantoro-cli config\n\n"
          "Prints the configuration folder that Vantoro uses (chosen by UserMode.ini\n"
          "beside the program), the settings file and the log file.\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            // Any argument at all is a usage error with status 2.
            if (!args.empty()) {
              ctx.err << "vantoro-cli config: unexpected argument '" << args.front() << "'\n";
              return kExitUsage;
            }
            const auto& location = app::ConfigLocation();
            ctx.out << "Configuration folder: " << location.ConfigFolder().string() << "\n"
                    << "Settings file:        " << location.ConfigFilePath(app::kSettingsFile, false).string() << "\n"
                    << "Log file:             " << (location.ConfigFolder() / core::kMainLogFile).string() << "\n";
            if (const std::string note = location.FallbackNote(); !note.empty()) ctx.out << "Note: " << note << "\n";
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
