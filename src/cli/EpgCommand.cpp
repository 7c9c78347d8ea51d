/*
 * Builds the "epg" command. It gathers DVB event information from exactly one source (a
 * transport-stream file, a tuned device, or the stored guide) into a Guide grouped by service, and
 * prints it as text, JSON or XMLTV. The file and device sources fill a guide buffer whose wall
 * clock stands at the epoch. The file source feeds its EIT packets through a packet realigner into
 * a parser, while the device source lets the session's device fill the buffer during Receive.
 * Collect then sorts the events per channel key, and the writers turn the store's local times into
 * UTC with the buffer's offset. Service names come only from analysing a file.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "app/ConfigLocation.h"
#include "cli/CliCommand.h"
#include "cli/DeviceSession.h"
#include "core/Clock.h"
#include "core/JsonWriter.h"
#include "core/Text.h"
#include "epg/DateTime.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGFile.h"
#include "epg/EPGParser.h"
#include "epg/EPGText.h"
#include "ts/MediaFile.h"
#include "ts/MPEG2Reader.h"
#include "ts/PacketRealigner.h"
#include "ts/TSPacket.h"

namespace vantoro::cli {

namespace {

// Text is the default; when both --json and --xmltv are given, the later one wins, since each
// assignment overwrites the other.
enum class TFormat { Text, Json, XmlTv };

struct Options {
  std::string file;
  TuneOptions tune;
  bool store = false;
  TFormat format = TFormat::Text;
};

std::string ParseOptions(const std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string error;
    if (TakeTuneOption(args, i, o.tune, error)) {
      if (!error.empty()) return error;
    } else if (a == "--store") {
      o.store = true;
    } else if (a == "--json") {
      o.format = TFormat::Json;
    } else if (a == "--xmltv") {
      o.format = TFormat::XmlTv;
    } else if (!a.empty() && a[0] == '-') {
      return "unknown option " + a;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return "unexpected argument '" + a + "'";
    }
  }
  // Each source counts 0 or 1: FILE.ts together with --store makes 2 and is rejected, and so is 0
  // when none is given. --address without --device is not a source.
  const int sources = !o.file.empty() + (o.tune.device >= 0) + o.store;
  if (sources != 1) return "give one of FILE.ts, --device N --frequency F, or --store";
  // A frequency or address is required only for the device source.
  if (o.tune.device >= 0 && o.tune.frequency == 0 && o.tune.address.empty())
    return "--frequency is required with --device (or --address for a network stream)";
  return {};
}

// Bytes of 0x80 and above are compared as unsigned, so they pass through unchanged and UTF-8 text
// stays whole. Other control characters are dropped, not escaped: "a\x01b" becomes "ab".
std::string XmlEscaped(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters other than tab and line breaks are not XML.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
    }
  }
  return out;
}

// The description's lines, indented under the event.
std::string Indented(std::string_view text, std::string_view indent) {
  // "a\r\nb" with indent "  " becomes "a\n  b". The first line gets no indent here; the caller
  // writes it.
  std::string out;
  for (const char c : text) {
    if (c == '\r') continue;
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// Service 28106 of transport stream 1101 in network 1 gives "28106.1101.1"; the channel and
// programme elements both use it, so they match.
std::string ChannelId(const channels::TChannelKey& k) {
  return std::to_string(k.SID) + "." + std::to_string(k.TID) + "." + std::to_string(k.NID);
}

// "YYYYMMDDhhmmss +0000" of a UTC date-time.
std::string XmlTvTime(epg::TDateTime utc) {
  const epg::TDateTimeParts p = epg::DecodeDateTime(utc);
  char out[32];
  std::snprintf(out, sizeof out, "%04d%02u%02u%02u%02u%02u +0000", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return out;
}

std::string UtcText(epg::TDateTime utc) { return epg::DateText(utc) + " " + epg::TimeText(utc) + " UTC"; }

struct Guide {
  std::map<channels::TChannelKey, std::vector<epg::TEPGEventPtr>> services;
  std::map<uint16_t, std::string> names;  // by service id, where the stream says
  double utcOffset = 0;                   // of the store's local times
};

// Every event the query returns is moved into the vector of its channel key. The map keeps the
// services ordered by key, and each service's events are sorted by start, though equal starts may
// come in any order.
Guide Collect(const epg::TEPGBuffer& store) {
  Guide g;
  g.utcOffset = store.UTCOffset();
  std::vector<epg::TEPGEventPtr> all;
  store.Query({}, 0, epg::kMaxDateTime, all);
  for (auto& e : all) g.services[e->key].push_back(std::move(e));
  for (auto& [key, events] : g.services)
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a->start < b->start; });
  return g;
}

// The set sorts and de-duplicates the language codes of the titles, short texts and descriptions,
// so "eng", "deu", "eng" gives "deu,eng"; the result is empty when no text has a language.
std::string Languages(const epg::TEPGClass& e) {
  std::set<std::string> codes;
  for (const auto* texts : {&e.titles, &e.shortTexts, &e.descriptions})
    for (const auto& t : texts->Entries())
      if (!t.language.empty()) codes.insert(t.language);
  std::string out;
  for (const auto& c : codes) out += (out.empty() ? "" : ",") + c;
  return out;
}

void WriteText(const Guide& g, std::ostream& out) {
  for (const auto& [key, events] : g.services) {
    const auto name = g.names.find(key.SID);
    // The name is printed only when one is known for the SID; otherwise the service is shown by
    // number alone.
    out << "service " << key.SID << (name != g.names.end() ? " \"" + name->second + "\"" : std::string())
        << " (TID " << key.TID << ", NID " << key.NID << "), " << events.size() << " events\n";
    for (const auto& e : events) {
      const std::string title = epg::Title(*e, "");
      // The store's start is local; subtracting the buffer's offset gives the UTC time shown in
      // brackets.
      out << "  " << epg::DateText(e->start) << " " << epg::TimeText(e->start) << " (" << UtcText(e->start - g.utcOffset)
          << ")  " << epg::DurationText(e->duration) << "  " << title;
      // The short text is added only when it is non-empty and differs from the title, so a text
      // that repeats the title is shown once.
      if (const std::string s = epg::ShortText(*e, ""); !s.empty() && s != title) out << " - " << s;
      out << "\n";
      const std::string d = epg::Description(*e, "");
      // Further lines of the description are indented by Indented, and the first by the literal
      // before it.
      if (!d.empty()) out << "      " << Indented(d, "      ") << "\n";
      out << "      id " << e->eventId << ", genre " << epg::DefaultGenreText(e->genre) << ", rating "
          << epg::RatingText(e->ratings) << ", language " << Languages(*e) << "\n";
    }
  }
}

void WriteJson(const Guide& g, std::ostream& out) {
  core::JsonWriter json(out);
  json.BeginArray();
  for (const auto& [key, events] : g.services) {
    json.BeginObject().Member("service_id", int64_t{key.SID}).Member("transport_stream_id", int64_t{key.TID});
    json.Member("network_id", int64_t{key.NID});
    // The name member is written only when the file analysis gave one for the SID.
    if (const auto name = g.names.find(key.SID); name != g.names.end()) json.Member("name", name->second);
    json.Key("events").BeginArray();
    for (const auto& e : events) {
      json.BeginObject().Member("event_id", int64_t{e->eventId});
      // The UTC start uses the same "YYYYMMDDhhmmss +0000" text as XMLTV.
      json.Member("start_utc", XmlTvTime(e->start - g.utcOffset));
      // The duration is a fraction of a day: a sixteenth of a day gives 90 minutes, and adding 0.5
      // before truncating rounds to the nearest minute.
      json.Member("duration_minutes", static_cast<int64_t>(e->duration * epg::kMinutesPerDay + 0.5));
      json.Member("title", epg::Title(*e, "")).Member("short_text", epg::ShortText(*e, ""));
      json.Member("description", epg::Description(*e, "")).Member("genre", int64_t{e->genre});
      json.Member("rating", epg::RatingText(e->ratings)).Member("languages", Languages(*e));
      json.EndObject();
    }
    json.EndArray().EndObject();
  }
  json.EndArray();
  out << "\n";
}

void WriteXmlTv(const Guide& g, std::ostream& out) {
  // All channel elements are written first, then all programme elements, each group in the map's
  // key order.
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
         "<tv generator-info-name=\"vantoro\">\n";
  for (const auto& [key, events] : g.services) {
    const auto name = g.names.find(key.SID);
    // A service without a known name is shown as "Service" and its SID.
    out << "  <channel id=\"" << ChannelId(key) << "\"><display-name>"
        << XmlEscaped(name != g.names.end() ? name->second : "Service " + std::to_string(key.SID))
        << "</display-name></channel>\n";
  }
  for (const auto& [key, events] : g.services) {
    for (const auto& e : events) {
      const epg::TDateTime start = e->start - g.utcOffset;
      // Stop is start plus duration, in the same day-fraction units, so it is also UTC.
      out << "  <programme start=\"" << XmlTvTime(start) << "\" stop=\"" << XmlTvTime(start + e->duration)
          << "\" channel=\"" << ChannelId(key) << "\">\n";
      auto texts = [&](const char* element, const epg::TTextArray& a) {
        for (const auto& t : a.Entries()) {
          // Entries that are empty or a single space are skipped, so no empty title, sub-title or
          // desc element is written.
          if (t.text.empty() || t.text == " ") continue;
          out << "    <" << element;
          if (!t.language.empty()) out << " lang=\"" << XmlEscaped(t.language) << "\"";
          out << ">" << XmlEscaped(t.text) << "</" << element << ">\n";
        }
      };
      texts("title", e->titles);
      texts("sub-title", e->shortTexts);
      texts("desc", e->descriptions);
      // Genre 0 and the ATSC genre value get no category element.
      if (e->genre != 0 && e->genre != epg::kGenreATSC)
        out << "    <category lang=\"en\">" << XmlEscaped(std::string(epg::DefaultGenreText(e->genre))) << "</category>\n";
      for (const auto& r : e->ratings)
        out << "    <rating system=\"" << XmlEscaped(std::string(r.country.data(), 3)) << "\"><value>" << int{r.rating} + 3
            << "</value></rating>\n";
      out << "  </programme>\n";
    }
  }
  out << "</tv>\n";
}

void Write(const Guide& g, TFormat format, std::ostream& out) {
  switch (format) {
    case TFormat::Text: WriteText(g, out); break;
    case TFormat::Json: WriteJson(g, out); break;
    case TFormat::XmlTv: WriteXmlTv(g, out); break;
  }
}

// Feeds a file's packets (188 or 192 bytes) to the parser.
bool ReadFile(const std::string& file, epg::TEPGParser& parser) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!in) return false;
  std::vector<uint8_t> block(1 << 20);
  // The automatic stride lets the realigner handle files of 188- and 192-byte packets alike.
  ts::TPacketRealigner realigner(ts::TPacketRealigner::kAutoStride);
  for (size_t got; (got = std::fread(block.data(), 1, block.size(), in.get())) > 0;) {
    for (size_t at = 0; at < got;) {
      // Append may take less than it is offered; the loop scans the whole packets it holds and
      // offers the rest of the block until all of it is taken.
      at += realigner.Append(block.data() + at, got - at);
      realigner.Scan([&](const uint8_t* p) {
        // Only packets of the EIT PID reach the parser; every other packet is skipped.
        if (ts::TTSPacket(p).PID() == ts::kEITPID) parser.FeedPacket(std::span(p, ts::kTSPacketSize));
      });
    }
  }
  return true;
}

}  // namespace

CliCommand EpgCommand() {
  return {"epg", "print the programme guide of a file, a tuned device or the stored guide",
          "Usage: vantoro-cli epg (FILE.ts | --device N --frequency F [--seconds S] | --store)\n"
          "                       [--json | --xmltv]\n\n"
          "Collects the DVB event information of a transport-stream file, or of device N\n"
          "of \"hardware.ini\" tuned to frequency F (for S seconds, or until the source ends\n"
          "or Ctrl-C), or reads the guide the desktop program stored (\"epg.dat\" in the\n"
          "configuration folder), and prints it per service: each event's start (local\n"
          "and UTC), duration, title, short text, description, genre, rating and\n"
          "languages.\n\n"
          "  --json    the same as JSON\n"
          "  --xmltv   XMLTV, the guide format Linux guide tools and media centres read\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            Options o;
            if (const std::string error = ParseOptions(args, o); !error.empty()) {
              ctx.err << "vantoro-cli epg: " << error << "\n";
              return kExitUsage;
            }
            // A file's or device's guide is kept whatever its date (a
            // capture's events lie in the past) and in UTC.
            core::ManualClock longAgo{std::chrono::system_clock::time_point{}};
            epg::TEPGBuffer collected{epg::TEPGBufferPorts{&longAgo.wall(), nullptr, {}}};
            // Used only for --store; it is filled from the guide file rather than from packets.
            epg::TEPGBuffer stored;
            Guide guide;
            if (o.store) {
              const auto path = app::ConfigLocation().ConfigFilePath(epg::kEPGFileName, false);
              const epg::TEPGLoadResult loaded = stored.Load(path);
              // A missing file and a file that cannot be read give different messages, and both
              // end the command.
              if (loaded.outcome != epg::EPGLoadOutcome::Loaded) {
                ctx.err << "vantoro-cli epg: " << path.string() << ": "
                        << (loaded.outcome == epg::EPGLoadOutcome::NoFile ? "no stored guide" : loaded.message) << "\n";
                return kExitFailure;
              }
              guide = Collect(stored);
            } else if (!o.file.empty()) {
              epg::TEPGParser parser(collected);
              parser.SetTuning({});
              if (!ReadFile(o.file, parser)) {
                ctx.err << "vantoro-cli epg: " << o.file << ": cannot be read\n";
                return kExitFailure;
              }
              guide = Collect(collected);
              // When the file cannot be analysed, its services are printed without names.
              if (const auto reader = ts::AnalyseMediaFile(o.file, ts::FileKindOf(o.file)))
                for (const ts::TService& s : reader->Services()) guide.names[s.ServiceID] = s.Name;
            } else {
              // Given the collected buffer, the acquired device gathers its multiplex's guide into
              // it while Receive runs.
              DeviceSession session(&collected);
              channels::TTuningRecord tuning;
              // A tuning that cannot be made from the options is a usage error, reported before
              // the device is held.
              if (const std::string bad = TuningOf(o.tune, tuning); !bad.empty()) {
                ctx.err << "vantoro-cli epg: " << bad << "\n";
                return kExitUsage;
              }
              std::string error;
              hardware::TDVBHardware* device = session.Acquire(o.tune.device, tuning, hardware::kOwnerUnspecified, error);
              if (!device) {
                ctx.err << "vantoro-cli epg: " << error << "\n";
                return kExitFailure;
              }
              if (!device->SetTuner(tuning, false)) {
                ctx.err << "vantoro-cli epg: device " << o.tune.device << " could not tune to " << TuneTarget(o.tune) << ProblemSuffix(*device) << "\n";
                return kExitFailure;
              }
              session.Receive(*device, o.tune.seconds);
              // The device is let go first, so collecting has ended before the buffer is read.
              session.Release();
              guide = Collect(collected);
            }
            // An empty guide from any source is a failure, and nothing is printed to the output.
            if (guide.services.empty()) {
              ctx.err << "vantoro-cli epg: no programme guide found\n";
              return kExitFailure;
            }
            // Every format goes to the command's output stream; errors go only to its error
            // stream.
            Write(guide, o.format, ctx.out);
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
