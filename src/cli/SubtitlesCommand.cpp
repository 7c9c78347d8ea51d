/*
 * Implements the subtitles command. It picks a service that carries a subtitle or teletext stream,
 * then feeds the whole file to TSubInfo to learn the subtitle entries that service describes. With
 * no output option it lists those entries; otherwise it exports one entry. TeletextToSrt exports a
 * teletext page as SubRip cues. DVBToPng exports DVB subtitles as PNG pictures plus a timing list,
 * using a manual clock that the service's PCR drives. Both export paths read the file again from
 * the start and keep times in 90 kHz ticks, measured from an origin taken from the first PCR (or
 * PTS) they meet.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "cli/CliCommand.h"
#include "cli/PacketFile.h"
#include "core/Text.h"
#include "core/ArgbImage.h"
#include "core/Clock.h"
#include "subtitles/DVBSubtitles.h"
#include "subtitles/SubDecoder.h"
#include "subtitles/SubInfo.h"
#include "subtitles/TeleParser.h"
#include "subtitles/VTRenderer.h"
#include "ts/PacketFields.h"
#include "ts/TSPacket.h"

namespace vantoro::cli {

namespace {

using namespace vantoro::subtitles;

// Sentinel for a time that has not been seen yet; it is used for origins, positions, last PTS
// values and open picture ends.
constexpr int64_t kUnset = -1;


// "00:01:02,345" from 90 kHz ticks.
std::string SrtTime(int64_t ticks) {
  // Negative input clamps to zero, and 90 ticks make one millisecond. For example, 5,621,310 ticks
  // give 62,459 ms, which prints as "00:01:02,459".
  const int64_t ms = std::max<int64_t>(ticks, 0) / 90;
  char text[32];
  // Hours are not wrapped modulo 24, so a long offset just shows a larger hour field.
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

// Unlike SrtTime this does not clamp; 135,000 ticks print as "1.500". The caller substitutes "-"
// for kUnset before this is reached.
std::string Seconds(int64_t ticks) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ticks) / 90000.0);
  return text;
}

// The 33-bit distance from a to b.
int64_t Ticks(int64_t from, int64_t to) { return (to - from) & ((int64_t{1} << 33) - 1); }

// One SubRip entry. start and end hold absolute PTS ticks, and they become origin-relative only
// when the file is written.
struct Cue {
  int64_t start = 0, end = 0;
  std::string text;
};

// Collects cues through the parser's page callback during one pass over the file, then writes them
// all to out. It fails when reading fails, when no cue was made, or when writing fails.
int TeletextToSrt(const std::string& file, const ts::TService& svc, const TSubInfoEntry& entry, const std::string& out,
                  CliContext& ctx) {
  TTeleParser parser;
  std::vector<Cue> cues;
  bool open = false;
  int64_t origin = kUnset, lastPTS = kUnset;
  // Called for each stored page. Only the chosen page number with a valid PTS counts.
  parser.SetPageStored([&](const TPageClass& page, int64_t pts) {
    if (page.PageNumber() != static_cast<int>(entry.key) || pts < 0) return;
    const std::string text = SubtitleText(page);
    // A repeat of the same text keeps the current cue open, so periodic retransmission does not
    // split it.
    if (open && cues.back().text == text) return;
    // Any change ends the open cue at this PTS. An empty page therefore only clears the screen and
    // starts nothing new.
    if (open) {
      cues.back().end = pts;
      open = false;
    }
    if (!text.empty()) {
      // The end equals the start until the next change closes the cue.
      cues.push_back({pts, pts, text});
      open = true;
    }
  });
  std::string error;
  const bool ok = ForEachPacket(file, [&](const uint8_t* p) {
    const ts::TTSPacket packet(p);
    int64_t pcr = 0;
    // PCR counts 27 MHz ticks, and dividing by 300 gives the 90 kHz PTS base. For example, a PCR
    // of 2,700,000 becomes 9,000 ticks, which is 0.1 s.
    if (origin == kUnset && packet.PID() == svc.PCRPID && packet.PCR(pcr)) origin = pcr / 300;
    if (packet.PID() != entry.PID) return;
    if (packet.BeginsPES()) {
      const auto pl = packet.Payload();
      // In the PES header, byte 7 bit 0x80 flags a PTS, which sits at payload byte 9. The 14 bytes
      // cover the header up to the end of that 5-byte PTS.
      if (pl.size() >= 14 && (pl[7] & 0x80)) lastPTS = ts::ReadTimestamp(&pl[9]);
    }
    // Every packet of the PID goes to the parser, not only the ones that start a PES.
    parser.PushPacket(std::span<const uint8_t>(p, ts::kTSPacketSize));
  }, error);
  if (!ok) {
    ctx.err << "vantoro-cli subtitles: " << file << ": " << error << "\n";
    return kExitFailure;
  }
  // Flush can still run the page callback, so cues may change here.
  parser.Flush();
  // A cue still open at the end of the file ends at the last PTS seen on the PID, never before its
  // own start.
  if (open && lastPTS != kUnset) cues.back().end = std::max(lastPTS, cues.back().start);
  if (cues.empty()) {
    ctx.err << "vantoro-cli subtitles: " << file << ": no subtitles on teletext page " << entry.key << "\n";
    return kExitFailure;
  }
  // Without any PCR, times count from the first cue, which then starts at 00:00:00,000.
  if (origin == kUnset) origin = cues.front().start;
  // Binary mode keeps the "\n" line ends unchanged on every platform.
  std::ofstream srt(out, std::ios::binary | std::ios::trunc);
  // Ticks masks to 33 bits, so a PTS that wrapped still gives a small offset. For example, origin
  // 8,589,934,000 and start 500 give 1,092 ticks.
  for (size_t i = 0; i < cues.size(); ++i)
    srt << i + 1 << "\n" << SrtTime(Ticks(origin, cues[i].start)) << " --> " << SrtTime(Ticks(origin, cues[i].end)) << "\n"
        << cues[i].text << "\n\n";
  // Flushing before the state check means that failing to open the file and failing to write it
  // both show up in one test.
  srt.flush();
  if (!srt) {
    ctx.err << "vantoro-cli subtitles: " << out << ": cannot write\n";
    return kExitFailure;
  }
  ctx.out << out << ": " << cues.size() << " subtitles from teletext page " << entry.key << "\n";
  return kExitOk;
}

// DVB subtitles in stream time: the PCR of the service drives a clock, the
// decoder shows each display set when the PCR reaches its PTS.
int DVBToPng(const std::string& file, const ts::TService& svc, const TSubInfoEntry& entry, const std::string& dir,
             CliContext& ctx) {
  std::error_code ec;
  // The directory is made before the long read, so a bad path fails early.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    ctx.err << "vantoro-cli subtitles: " << dir << ": " << ec.message() << "\n";
    return kExitFailure;
  }
  // The decoder sees only this clock, so pictures change with stream time as advance feeds it, not
  // with wall time.
  core::ManualClock clock;
  TSubDecoder decoder(kSubKindDVB, clock.monotonic());
  // The entry key selects which page the decoder keeps.
  decoder.SetPageFilter(entry.key);
  int64_t origin = kUnset, position = kUnset;
  // Gives the decoder the current stream position. It reports nothing until a PCR or PTS has set
  // position.
  decoder.SetPosition([&](int64_t& pts) {
    if (position == kUnset) return false;
    pts = position;
    return true;
  });
  // One exported picture: start and end in absolute ticks, the changed area, and its file. end
  // stays kUnset until the next change.
  struct Shown {
    int64_t start = 0, end = kUnset;
    core::TRect area;
    std::string file;
  };
  std::vector<Shown> shown;
  // Milliseconds of stream time already given to the clock. The clock only moves forward, so a
  // smaller stream time does not rewind it.
  int64_t lastClock = 0;
  const auto advance = [&](int64_t streamTicks) {
    // For example, 180,000 ticks is 2,000 ms; with lastClock at 1,500 the clock moves on by 500
    // ms.
    const int64_t ms = streamTicks / 90;
    if (ms > lastClock) {
      clock.advance(std::chrono::milliseconds(ms - lastClock));
      lastClock = ms;
    }
    // Keeps ticking the decoder for as long as it reports an event due now.
    while (decoder.NextEvent() == 0) {
      const int64_t before = decoder.LastPTS();
      if (!decoder.Tick()) break;
      // A new display set changes the picture at its PTS; a time-out at
      // the stream time it ran out.
      const int64_t at = decoder.LastPTS() != before ? decoder.LastPTS() : origin + lastClock * 90;
      const core::TRect dirty = decoder.Dirty();
      // Every change closes the previous picture, including one that clears the screen and
      // produces no new file.
      if (!shown.empty() && shown.back().end == kUnset) shown.back().end = at;
      if (!dirty.Empty()) {
        char name[32];
        // Files are numbered from the count of pictures so far: 0001.png, 0002.png, and so on.
        std::snprintf(name, sizeof name, "%04zu.png", shown.size() + 1);
        const std::string path = (std::filesystem::path(dir) / name).string();
        std::string error;
        // A failed write is reported, but the picture still goes into the list and decoding goes
        // on.
        if (!core::WritePng(decoder.Picture(), path, &error)) ctx.err << "vantoro-cli subtitles: " << path << ": " << error << "\n";
        shown.push_back({at, kUnset, dirty, path});
      }
    }
  };
  std::string error;
  int64_t lastPTS = kUnset;
  const bool ok = ForEachPacket(file, [&](const uint8_t* p) {
    const ts::TTSPacket packet(p);
    int64_t pcr = 0;
    if (packet.PID() == svc.PCRPID && packet.PCR(pcr)) {
      // position follows every PCR, and advance receives the 33-bit distance from the first one.
      if (origin == kUnset) origin = pcr / 300;
      position = pcr / 300;
      advance(Ticks(origin, position));
    }
    if (packet.PID() != entry.PID) return;
    if (packet.BeginsPES()) {
      const auto pl = packet.Payload();
      if (pl.size() >= 14 && (pl[7] & 0x80)) {
        lastPTS = ts::ReadTimestamp(&pl[9]);
        // A PTS that comes before any PCR seeds origin and position, so the position callback can
        // answer.
        if (origin == kUnset) origin = lastPTS;
        if (position == kUnset) position = lastPTS;
      }
    }
    decoder.PushPacket(std::span<const uint8_t>(p, ts::kTSPacketSize));
  }, error);
  if (!ok) {
    ctx.err << "vantoro-cli subtitles: " << file << ": " << error << "\n";
    return kExitFailure;
  }
  // The rest plays out: pending sets and the time-out of the last one.
  if (origin != kUnset)
    for (int i = 0; i < 40 && decoder.NextEvent() >= 0; ++i) advance((lastClock + std::max<int64_t>(decoder.NextEvent(), 1)) * 90);
  if (shown.empty()) {
    ctx.err << "vantoro-cli subtitles: " << file << ": no DVB subtitles shown (PID " << entry.PID << ")\n";
    return kExitFailure;
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    const Shown& s = shown[i];
    // Printed times are absolute PTS values in seconds, not offsets from origin. A picture that
    // was never closed shows "-" as its end.
    ctx.out << i + 1 << " " << Seconds(s.start) << " " << (s.end == kUnset ? std::string("-") : Seconds(s.end)) << " "
            << s.area.x << "," << s.area.y << " " << s.area.width << "x" << s.area.height << " " << s.file << "\n";
  }
  return kExitOk;
}

}  // namespace

// Builds the command entry: name, summary, usage text and the handler that runs it.
CliCommand SubtitlesCommand() {
  return {"subtitles", "export the subtitles of a transport stream file",
          "Usage: vantoro-cli subtitles FILE.ts [--service SID] [--pid PID]\n"
          "                             (--srt OUT.srt [--page P] | --png DIR)\n\n"
          "Lists the subtitle streams of the service (the first with subtitles unless\n"
          "--service names one) and exports one of them with its times on the stream's\n"
          "clock:\n\n"
          "  --srt OUT.srt  a teletext subtitle page (the first the PMT names, or page P)\n"
          "                 as SubRip text, times from the first PCR of the service\n"
          "  --png DIR      DVB subtitles (the first stream, or the one on PID) as one\n"
          "                 picture per display, DIR/0001.png ..., and a timing list on\n"
          "                 standard output: number, start and end PTS in seconds,\n"
          "                 position, size and file\n\n"
          "Without --srt or --png the streams are listed. The exit status is 1 when\n"
          "the file cannot be read, has no such stream, or nothing was exported.\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            std::string file, srt, png;
            // -1 means the option was not given, and page 0 means no page was asked for.
            int service = -1, pid = -1, page = 0;
            for (size_t i = 0; i < args.size(); ++i) {
              const std::string& a = args[i];
              // An option given last without a value fails this test and falls through to the
              // "unknown option" branch.
              const bool hasValue = i + 1 < args.size();
              if (a == "--service" && hasValue) {
                if (!ParseNumber(args[++i], 0, 65535, service)) {
                  ctx.err << "vantoro-cli subtitles: bad service id " << args[i] << "\n";
                  return kExitUsage;
                }
              } else if (a == "--pid" && hasValue) {
                if (!ParseNumber(args[++i], 1, 8190, pid)) {
                  ctx.err << "vantoro-cli subtitles: bad PID " << args[i] << "\n";
                  return kExitUsage;
                }
              } else if (a == "--page" && hasValue) {
                if (!ParseNumber(args[++i], 100, 899, page)) {
                  ctx.err << "vantoro-cli subtitles: a page is a number from 100 to 899, not " << args[i] << "\n";
                  return kExitUsage;
                }
              } else if (a == "--srt" && hasValue) {
                srt = args[++i];
              } else if (a == "--png" && hasValue) {
                png = args[++i];
              } else if (a.size() > 1 && a[0] == '-') {
                ctx.err << "vantoro-cli subtitles: unknown option " << a << "\n";
                return kExitUsage;
              } else if (file.empty()) {
                file = a;
              } else {
                ctx.err << "vantoro-cli subtitles: one file only\n";
                return kExitUsage;
              }
            }
            if (file.empty() || (!srt.empty() && !png.empty())) {
              ctx.err << "vantoro-cli subtitles: " << (file.empty() ? "no file given" : "--srt or --png, not both") << "\n";
              return kExitUsage;
            }
            ts::TService svc;
            std::string error;
            // Subtitle streams are tried first and teletext second, so error holds the message
            // from the teletext search.
            if (!FindService(file, service, ts::kKindSubtitles, svc, error) &&
                !FindService(file, service, ts::kKindTeletext, svc, error)) {
              // Both kinds were looked for; the last error names only one.
              if (service < 0 && error.rfind("no service with", 0) == 0)
                error = "no service with a subtitle or teletext stream";
              ctx.err << "vantoro-cli subtitles: " << file << ": " << error << "\n";
              return kExitFailure;
            }
            TSubInfo info(svc.PMTPID, svc.ServiceID);
            // A second full pass, which TSubInfo uses to gather the entries of this service's PMT.
            if (!ForEachPacket(file, [&](const uint8_t* p) { info.PushPacket(std::span<const uint8_t>(p, ts::kTSPacketSize)); }, error)) {
              ctx.err << "vantoro-cli subtitles: " << file << ": " << error << "\n";
              return kExitFailure;
            }
            const auto entries = info.Entries();
            if (srt.empty() && png.empty()) {
              for (const TSubInfoEntry& e : entries) ctx.out << "PID " << e.PID << ": " << e.Label() << "\n";
              if (entries.empty()) {
                ctx.err << "vantoro-cli subtitles: " << file << ": service " << svc.ServiceID << " lists no subtitles\n";
                return kExitFailure;
              }
              return kExitOk;
            }
            // The kind follows whichever output was asked for: --srt means teletext, otherwise
            // DVB.
            const int kind = srt.empty() ? kSubEntryDVB : kSubEntryTeletext;
            const TSubInfoEntry* chosen = nullptr;
            for (const TSubInfoEntry& e : entries)
              if (e.kind == kind && (pid < 0 || e.PID == pid) && (page == 0 || static_cast<int>(e.key) == page)) {
                chosen = &e;
                break;
              }
            TSubInfoEntry named;
            // Falls back to the first teletext PID that matches --pid and builds an entry for the
            // asked page. named must outlive chosen, which it does until the return.
            if (!chosen && kind == kSubEntryTeletext && page) {
              // A page the PMT does not name, on the service's teletext PID.
              for (const ts::TElement& el : svc.Elements)
                if (el.Kind == ts::kKindTeletext && (pid < 0 || el.PID == pid)) {
                  named.PID = el.PID;
                  named.key = static_cast<uint32_t>(page);
                  named.kind = kSubEntryTeletext;
                  chosen = &named;
                  break;
                }
            }
            if (!chosen) {
              ctx.err << "vantoro-cli subtitles: " << file << ": service " << svc.ServiceID << " has no "
                      << (kind == kSubEntryDVB ? "DVB subtitle stream" : "teletext subtitle page") << "\n";
              return kExitFailure;
            }
            // chosen points into entries or to named, and both stay alive through this call.
            return kind == kSubEntryDVB ? DVBToPng(file, svc, *chosen, png, ctx) : TeletextToSrt(file, svc, *chosen, srt, ctx);
          }};
}

}  // namespace vantoro::cli
