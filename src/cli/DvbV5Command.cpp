/*
 * Builds the "dvbv5" command, which moves channels between the channel list "channels.dat" of the
 * configuration folder and a channel file in the dvbv5 format. The arguments are checked first,
 * then the list is loaded when its file exists. Export then writes the list to the given file,
 * while import adds the file's channels under a branch and saves the list only when something was
 * added. An import that adds nothing prints its summary and still fails.
 */
#include <filesystem>
#include <ostream>

#include "app/ConfigLocation.h"
#include "channels/ChannelList.h"
#include "channels/DvbV5File.h"
#include "cli/CliCommand.h"

namespace vantoro::cli {

CliCommand DvbV5Command() {
  return {"dvbv5", "import or export the channel list as a dvbv5 channel file",
          "Usage: vantoro-cli dvbv5 import FILE [--root NAME]\n"
          "       vantoro-cli dvbv5 export FILE\n\n"
          "import adds the channels of FILE, a channel file in the dvbv5 format as\n"
          "\"dvbv5-scan -o\" writes it, to the channel list (\"channels.dat\"), under the\n"
          "branch NAME (default \"dvbv5\"); services the list has already are left out.\n"
          "export writes the channel list's DVB and ATSC channels to FILE in that format.\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            // args[0] is the verb and args[1] the file, so at least two arguments are needed.
            if (args.size() < 2 || (args[0] != "import" && args[0] != "export")) {
              ctx.err << "vantoro-cli dvbv5: expected import FILE or export FILE\n";
              return kExitUsage;
            }
            std::string root = "dvbv5";
            // Extra arguments start at index 2, and only import takes one: --root with a non-empty
            // value. A --root without a value, with an empty one, or given to export is reported
            // as an unexpected argument.
            for (size_t i = 2; i < args.size(); ++i) {
              if (args[0] == "import" && args[i] == "--root" && i + 1 < args.size() && !args[i + 1].empty()) {
                root = args[++i];
              } else {
                ctx.err << "vantoro-cli dvbv5: unexpected argument '" << args[i] << "'\n";
                return kExitUsage;
              }
            }
            const auto path = app::ConfigLocation().ConfigFilePath("channels.dat", false);
            channels::TChannelList list;
            std::error_code ec;
            const bool existed = std::filesystem::exists(path, ec);
            // A missing file starts from an empty list. An existing file that fails to load is an
            // error only when larger than 7 bytes. If its size cannot be read, file_size answers
            // the largest value, which also counts as an error.
            if (existed && !list.LoadChannels(path) && std::filesystem::file_size(path, ec) > 7) {
              ctx.err << "vantoro-cli dvbv5: " << path.string() << ": the channel list cannot be read\n";
              return kExitFailure;
            }
            // Export never saves channels.dat, so the list file stays as it was.
            if (args[0] == "export") {
              if (const auto s = channels::ExportDvbV5Channels(args[1], list); !s.ok()) {
                ctx.err << "vantoro-cli dvbv5: " << args[1] << ": " << s.message() << "\n";
                return kExitFailure;
              }
              ctx.out << "exported " << list.Count() << " channel(s) to " << args[1] << "\n";
              return kExitOk;
            }
            int added = 0;
            if (const auto s = channels::ImportDvbV5Channels(args[1], list, root, added); !s.ok()) {
              ctx.err << "vantoro-cli dvbv5: " << s.message() << "\n";
              return kExitFailure;
            }
            // Saved only when something was added, so an import that adds nothing leaves
            // channels.dat untouched.
            if (added > 0) {
              if (const auto s = list.SaveChannels(path); !s.ok()) {
                ctx.err << "vantoro-cli dvbv5: " << path.string() << ": " << s.message() << "\n";
                return kExitFailure;
              }
            }
            ctx.out << "imported " << added << " channel(s); the list has " << list.Count() << "\n";
            // The summary is printed first, then an import that adds no channel ends with a
            // failure status.
            if (added == 0) {
              ctx.err << "vantoro-cli dvbv5: " << args[1] << ": no new channels\n";
              return kExitFailure;
            }
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
