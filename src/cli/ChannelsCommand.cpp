/*
 * Implements the channels verb. Without --import-m3u it lists the channels of the configured
 * channel list or of a given file, one line per subchannel. With --import-m3u it merges the IPTV
 * entries of an M3U playlist into channels.dat in the configuration folder. Import loads the
 * current list and skips each playlist entry whose tuning matches an existing IPTV channel. It
 * appends the rest and saves the file only when at least one channel was added.
 */
#include <ostream>

#include "app/ConfigLocation.h"
#include "channels/ChannelList.h"
#include "cli/CliCommand.h"
#include "core/AtomicFile.h"
#include "network/M3UPlaylist.h"

namespace vantoro::cli {

namespace {

// KindOf gives three kinds; anything other than TV or Radio prints as "Other".
const char* KindText(const channels::TTuningRecord& r) {
  switch (channels::KindOf(r)) {
    case channels::ChannelKind::TV: return "TV";
    case channels::ChannelKind::Radio: return "Radio";
    default: return "Other";
  }
}

// Adds the playlist's channels to the channel list of the configuration folder.
int ImportM3U(const std::string& file, CliContext& ctx) {
  std::string text;
  if (const core::Status read = core::ReadWholeFile(file, text); !read.ok()) {
    ctx.err << "vantoro-cli channels: " << file << ": cannot be read\n";
    return kExitFailure;
  }
  const auto playlist = network::ParseM3U(text);
  if (!playlist) {
    ctx.err << "vantoro-cli channels: " << file << ": not an M3U playlist (no #EXTM3U line)\n";
    return kExitFailure;
  }
  // Skipped playlist lines are reported one by one but do not stop the import.
  for (const auto& why : playlist->skipped) ctx.err << "vantoro-cli channels: " << file << ": skipped " << why << "\n";
  const auto path = app::ConfigLocation().ConfigFilePath("channels.dat", false);
  channels::TChannelList list;
  // The result of LoadChannels is not checked, so the import goes on with whatever the list holds
  // after loading.
  list.LoadChannels(path);
  size_t added = 0;
  for (const auto& e : playlist->entries) {
    bool known = false;
    // Each entry is compared with every channel in the list, so the check grows with entries times
    // channels. An entry is known when an IPTV record has the same Frequency, Symbolrate,
    // Polarity, FEC, LNB and SID.
    for (size_t i = 0; i < list.Count() && !known; ++i) {
      const auto& r = list.ChannelAt(static_cast<int>(i))->Rec;
      known = r.TunerType == channels::kIPTV && r.Frequency == e.tuning.Frequency &&
              r.Symbolrate == e.tuning.Symbolrate && r.Polarity == e.tuning.Polarity && r.FEC == e.tuning.FEC &&
              r.LNB == e.tuning.LNB && r.SID == e.tuning.SID;
    }
    if (known) continue;
    // The channel takes the playlist name, and its group falls back to "IPTV" when the playlist
    // gives none.
    list.AddChannel(std::make_unique<channels::TBaseChannel>(e.tuning, "IPTV", e.name,
                                                             e.group.empty() ? "IPTV" : e.group));
    ctx.out << e.name << "\t" << e.url << "\n";
    ++added;
  }
  if (added == 0) {
    ctx.err << "vantoro-cli channels: " << file << ": no new channels\n";
    // When nothing was added, the command fails only if the playlist had no entries at all. A
    // playlist whose channels are all known is a success, and the file is not rewritten.
    return playlist->entries.empty() ? kExitFailure : kExitOk;
  }
  list.Modified = true;
  // The list is saved to the same path it was loaded from; if writing fails, the added channels
  // are not kept and the status is 1.
  if (const core::Status saved = list.SaveChannels(path); !saved.ok()) {
    ctx.err << "vantoro-cli channels: " << path.string() << ": cannot be written\n";
    return kExitFailure;
  }
  ctx.out << added << " channels added to " << path.string() << "\n";
  return kExitOk;
}

}  // namespace

CliCommand ChannelsCommand() {
  return {"channels", "list the channels of the channel list or of a channel file",
          "Usage: vantoro-cli channels [FILE]\n"
          "       vantoro-cli channels --import-m3u PLAYLIST.m3u\n\n"
          "Lists the channels of FILE (\"channels.dat\", or a settings-text channel file\n"
          "ending in .ini), or of the channel list in the configuration folder: number,\n"
          "kind, name, frequency, service id and the identifier text that -c accepts.\n\n"
          "--import-m3u adds the IPTV channels of an M3U playlist (#EXTINF names,\n"
          "udp://@group:port and rtp:// addresses, source@group for a source-specific\n"
          "join) to the channel list; channels already in it are left as they are.\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            // --import-m3u must be the first argument and must be followed by exactly one playlist
            // file.
            if (!args.empty() && args[0] == "--import-m3u") {
              if (args.size() != 2) {
                ctx.err << "vantoro-cli channels: --import-m3u needs one playlist file\n";
                return kExitUsage;
              }
              return ImportM3U(args[1], ctx);
            }
            if (args.size() > 1) {
              ctx.err << "vantoro-cli channels: expected at most one file\n";
              return kExitUsage;
            }
            channels::TChannelList list;
            if (args.empty()) {
              // Without a file argument the configured list is loaded without a check, so an empty
              // list prints nothing and still exits 0.
              list.LoadChannels(app::ConfigLocation().ConfigFilePath("channels.dat", false));
            } else if (!list.ImportChannels(args[0]) && list.Count() == 0) {
              ctx.err << "vantoro-cli channels: " << args[0] << ": no channels could be read\n";
              return kExitFailure;
            }
            for (size_t i = 0; i < list.Count(); ++i) {
              const channels::TBaseChannel* c = list.ChannelAt(static_cast<int>(i));
              for (size_t v = 0; v < c->SubchannelCount(); ++v) {
                const channels::TBaseChannel* s = c->Subchannel(v);
                // Only the first subchannel line carries the channel number; further variants are
                // indented with two spaces in its place.
                ctx.out << (v == 0 ? std::to_string(i) : "  ") << "\t" << KindText(s->Rec) << "\t" << s->Name() << "\t"
                        << channels::FrequencyText(s->Rec) << "\tSID " << s->Rec.SID << "\t" << s->IDString() << "\n";
              }
            }
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
