/*
 * Dispatches vantoro-cli. RunCli looks at argv[1] and answers version and help requests itself.
 * Otherwise it finds the CliCommand with that name and passes it the arguments after the verb. A
 * --help or -h anywhere among those arguments prints the command's usage instead of running it. A
 * missing or unknown verb prints the overview on the error stream and returns the usage status.
 */
#include "cli/CliCommand.h"

#include <algorithm>
#include <ostream>

#include "core/Version.h"

namespace vantoro::cli {

namespace {

void PrintOverview(const std::vector<CliCommand>& commands, std::ostream& os) {
  os << "Usage: vantoro-cli [--version] [--help] COMMAND [ARGS]\n\n"
        "Vantoro without a window: the same configuration, devices and streams as the\n"
        "desktop program, driven from the command line.\n\nCommands:\n";
  size_t width = 0;
  for (const auto& c : commands) width = std::max(width, c.name.size());
  // Names are padded to the longest name plus three spaces so the summaries line up. With
  // "channels" as the longest name, "config" gets 8 - 6 + 3 = 5 spaces.
  for (const auto& c : commands) os << "  " << c.name << std::string(width - c.name.size() + 3, ' ') << c.summary << "\n";
  os << "\nRun 'vantoro-cli COMMAND --help' for the options of a command.\n";
}

}  // namespace

int RunCli(const std::vector<CliCommand>& commands, const std::vector<std::string>& argv, CliContext& ctx) {
  // argv[0] is the program name, so a size below 2 means no verb was given.
  if (argv.size() < 2) {
    PrintOverview(commands, ctx.err);
    return kExitUsage;
  }
  const std::string& verb = argv[1];
  if (verb == "--version" || verb == "version") {
    ctx.out << "vantoro-cli " << kVersion << "\n";
    return kExitOk;
  }
  if (verb == "--help" || verb == "-h" || verb == "help") {
    PrintOverview(commands, ctx.out);
    return kExitOk;
  }
  auto it = std::find_if(commands.begin(), commands.end(), [&](const CliCommand& c) { return c.name == verb; });
  if (it == commands.end()) {
    ctx.err << "vantoro-cli: unknown command '" << verb << "'\n";
    PrintOverview(commands, ctx.err);
    return kExitUsage;
  }
  std::vector<std::string> args(argv.begin() + 2, argv.end());
  // A help option wins wherever it appears after the verb, even where it would be the value of
  // another option.
  if (std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; }) !=
      args.end()) {
    ctx.out << it->usage;
    return kExitOk;
  }
  return it->run(args, ctx);
}

}  // namespace vantoro::cli
