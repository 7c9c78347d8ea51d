/*
 * Entry point of vantoro-cli: builds the table of subcommands and hands the full argument list and
 * the standard streams to RunCli.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliCommand.h"

int main(int argc, char** argv) {
  using namespace vantoro::cli;
  const std::vector<CliCommand> commands = {
      ConfigCommand(),
      ChannelsCommand(),
      AnalyzeCommand(),
      DevicesCommand(),
      DumpCommand(),
      EpgCommand(),
      PlayCommand(),
      RecordCommand(),
      FileChannelsCommand(),
      TimersCommand(),
      TeletextCommand(),
      SubtitlesCommand(),
      ScanCommand(),
      DvbV5Command(),
      SatIPServersCommand(),
  };
  CliContext ctx{std::cout, std::cerr};
  // argv[0] is included, and RunCli's result becomes the exit status.
  return RunCli(commands, std::vector<std::string>(argv, argv + argc), ctx);
}
