#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace vantoro::cli {

struct CliContext {
  std::ostream& out;
  std::ostream& err;
};

// One verb of vantoro-cli. run gets the arguments after the verb and returns
// the exit status; "--help" is answered by the dispatcher from usage.
struct CliCommand {
  std::string name;
  std::string summary;  // one line for the overview
  std::string usage;    // the full help text
  std::function<int(const std::vector<std::string>& args, CliContext& ctx)> run;
};

// Exit statuses shared by every verb.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Picks the verb from argv and runs it; handles --version and --help.
int RunCli(const std::vector<CliCommand>& commands, const std::vector<std::string>& argv, CliContext& ctx);

// The verbs, one function per file.
CliCommand ConfigCommand();
CliCommand ChannelsCommand();
CliCommand AnalyzeCommand();
CliCommand DevicesCommand();
CliCommand DumpCommand();
CliCommand EpgCommand();
CliCommand PlayCommand();
CliCommand RecordCommand();
CliCommand FileChannelsCommand();
CliCommand TimersCommand();
CliCommand TeletextCommand();
CliCommand SubtitlesCommand();
CliCommand ScanCommand();
CliCommand DvbV5Command();
CliCommand SatIPServersCommand();

}  // namespace vantoro::cli
