#include <ostream>

#include "app/ConfigLocation.h"
#include "channels/ChannelList.h"
#include "cli/CliCommand.h"

namespace vantoro::cli {

namespace {

const char* KindText(const channels::TTuningRecord& r) {
  switch (channels::KindOf(r)) {
    case channels::ChannelKind::TV: return "TV";
    case channels::ChannelKind::Radio: return "Radio";
    default: return "Other";
  }
}

}  // namespace

CliCommand ChannelsCommand() {
  return {"channels", "list the channels of the channel list or of a channel file",
          "Usage: vantoro-cli channels [FILE]\n\n"
          "Lists the channels of FILE (\"channels.dat\", or a settings-text channel file\n"
          "ending in .ini), or of the channel list in the configuration folder: number,\n"
          "kind, name, frequency, service id and the identifier text that -c accepts.\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            if (args.size() > 1) {
              ctx.err << "vantoro-cli channels: expected at most one file\n";
              return kExitUsage;
            }
            channels::TChannelList list;
            if (args.empty()) {
              list.LoadChannels(app::ConfigLocation().ConfigFilePath("channels.dat", false));
            } else if (!list.ImportChannels(args[0]) && list.Count() == 0) {
              ctx.err << "vantoro-cli channels: " << args[0] << ": no channels could be read\n";
              return kExitFailure;
            }
            for (size_t i = 0; i < list.Count(); ++i) {
              const channels::TBaseChannel* c = list.ChannelAt(static_cast<int>(i));
              for (size_t v = 0; v < c->SubchannelCount(); ++v) {
                const channels::TBaseChannel* s = c->Subchannel(v);
                ctx.out << (v == 0 ? std::to_string(i) : "  ") << "\t" << KindText(s->Rec) << "\t" << s->Name() << "\t"
                        << channels::FrequencyText(s->Rec) << "\tSID " << s->Rec.SID << "\t" << s->IDString() << "\n";
              }
            }
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
