/*
 * Implements the scan verb. It turns the options into a scan::TScanRequest and runs a
 * scan::TScanController on the acquired device, reporting progress per transponder on standard
 * error. It then prints the services as text or JSON and, with --merge, folds them into
 * channels.dat. The request comes from exactly one source: a transponder list, or frequencies from
 * --frequencies, --range or the built-in raster, each turned into tuning steps for the device's
 * tuner type. ProgressPrinter follows the controller's start and done calls so that a step's
 * retries share one line. The device is released as soon as the scan returns, before printing and
 * merging.
 */
#include <chrono>
#include <filesystem>
#include <ostream>

#include "app/ConfigLocation.h"
#include "channels/ChannelList.h"
#include "channels/DvbV5File.h"
#include "cli/CliCommand.h"
#include "cli/DeviceSession.h"
#include "core/JsonWriter.h"
#include "scan/ScanController.h"
#include "scan/ScanLists.h"
#include "scan/ScanMerge.h"
#include "scan/ScanRaster.h"

namespace vantoro::cli {

namespace {

// The argument loop fills this. list, frequencies, range and raster are the exclusive sources; the
// other fields shape the tuning, the output and the merge.
struct ScanOptions {
  int device = -1;
  std::string list;
  std::string frequencies;
  std::string range;
  bool raster = false;
  std::string symbolRates;
  bool network = false;
  bool merge = false;
  bool json = false;
  bool freeToAir = false;
  std::string root;
};

// The table is indexed by tuner type: 0 cable, 1 satellite, 2 terrestrial, 3 ATSC.
const char* kTunerTypeNames[] = {"cable", "satellite", "terrestrial", "ATSC"};

// Any type past the table, such as 4, is named "network".
std::string TunerTypeName(uint8_t t) { return t < std::size(kTunerTypeNames) ? kTunerTypeNames[t] : "network"; }

// The transponders of a list (a file, a list of the "Transponders" folder or
// a dtv-scan-tables name) that the device's tuner type can receive.
bool TuningsFromList(const std::string& list, uint8_t tunerType, std::vector<channels::TTuningRecord>& out,
                     std::string& error) {
  std::filesystem::path file = list;
  std::error_code ec;
  // A path naming an existing regular file is read directly. Otherwise list is taken as a name to
  // look up for this tuner type in the configuration's Transponders folder and in the
  // dtv-scan-tables folder.
  if (!std::filesystem::is_regular_file(file, ec)) {
    const auto found = scan::FindList(list, tunerType,
                                      app::ConfigLocation().ConfigFolder() / channels::kTranspondersFolder,
                                      channels::kDvbV5TablesFolder);
    if (!found) {
      error = list + ": neither a file nor a list of \"Transponders\" or " + channels::kDvbV5TablesFolder;
      return false;
    }
    file = *found;
  }
  // When TuningsFromFile gives nothing, it has already filled error, which is passed on as it is.
  auto tunings = scan::TuningsFromFile(file, tunerType, error);
  if (!tunings) return false;
  out = std::move(*tunings);
  return true;
}

// Audio PIDs are joined by commas: with AudioCount 2 and PIDs 101 and 102 the result is "101,102".
// No audio gives an empty string, which PrintText replaces with "-".
std::string PIDListText(const scan::TScanEntry& e) {
  std::string s;
  for (int i = 0; i < e.Streams.AudioCount; ++i)
    s += (i ? "," : "") + std::to_string(e.Streams.AudioPIDs[static_cast<size_t>(i)]);
  return s;
}

// For example, an encrypted service whose PMT was not parsed gives "encrypted,no-pmt".
std::string FlagsText(const scan::TScanEntry& e) {
  std::string s = e.Encrypted() ? "encrypted" : "free";
  if (!e.PMTParsed) s += ",no-pmt";
  return s;
}

// Progress on standard error, one line per transponder.
class ProgressPrinter final : public scan::IScanObserver {
 public:
  explicit ProgressPrinter(std::ostream& err) : err_(err) {}
  void OnTransponderStart(size_t index, size_t count, const channels::TTuningRecord& t) override {
    // A step's further tries go on the same line.
    if (tries_ > 0 && index == index_) {
      ++tries_;
      return;
    }
    // For a new step, the index is remembered, the try count and clock restart, and the line is
    // begun without a newline so that OnTransponderDone can finish it.
    index_ = index;
    tries_ = 1;
    start_ = std::chrono::steady_clock::now();
    err_ << "[" << index + 1 << "/" << count << "] " << TunerTypeName(t.TunerType) << " "
         << channels::FrequencyText(t);
    // Cable tries each symbol rate as a step of its own.
    if (t.TunerType == channels::kCable) err_ << " " << t.Symbolrate << " kSym/s";
    err_ << " ..." << std::flush;
  }
  void OnTransponderDone(size_t, size_t, const scan::TTransponderResult& r) override {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    // The count is read and reset here, so a later start for the same index opens a fresh line.
    const size_t tries = tries_;
    tries_ = 0;
    err_ << " " << scan::ScanOutcomeName(r.Outcome);
    // Retries are reported in two ways: with no signal, how many tries failed; otherwise, at which
    // try the transponder was found and with which frequency and symbol rate, e.g. " at try 3
    // (frequency, 27500 kSym/s)".
    if (tries > 1)
      err_ << (r.Outcome == scan::ScanOutcome::NoSignal ? " (" + std::to_string(tries) + " tries)"
                                                        : " at try " + std::to_string(tries) + " (" +
                                                              channels::FrequencyText(r.Tuning) + ", " +
                                                              std::to_string(r.Tuning.Symbolrate) + " kSym/s)");
    // The transport stream ID and service count are printed only when a signal was found.
    if (r.Outcome != scan::ScanOutcome::NoSignal)
      err_ << ", TSID " << r.TransportStreamID << ", " << r.Entries.size() << " service(s)";
    if (!r.NetworkName.empty()) err_ << ", network \"" << r.NetworkName << "\"";
    // The time shown runs from the step's first try to its result.
    err_ << " (" << ms << " ms)\n";
  }

 private:
  std::ostream& err_;
  std::chrono::steady_clock::time_point start_;
  // index_ is the step being tried and tries_ how many starts it has had; tries_ is 0 between
  // steps.
  size_t index_ = 0;
  size_t tries_ = 0;
};

// One tab-separated line is printed per service, grouped by transponder in scan order, with empty
// names shown as "-".
void PrintText(const std::vector<scan::TTransponderResult>& results, std::ostream& out) {
  for (const auto& r : results)
    for (const auto& e : r.Entries) {
      out << channels::FrequencyText(r.Tuning) << "\t" << scan::ServiceKindName(e.Kind()) << "\tSID " << e.SID
          << "\t" << (e.ServiceName.empty() ? "-" : e.ServiceName) << "\t"
          << (e.ProviderName.empty() ? "-" : e.ProviderName) << "\tPMT " << e.PMTPID << "\tVPID "
          << e.Streams.VideoPID << "\tAPID " << (e.Streams.AudioCount ? PIDListText(e) : "-") << "\t"
          << FlagsText(e);
      // A non-zero major channel adds the major.minor number, e.g. "7.1".
      if (e.MajorChannel) out << "\t" << e.MajorChannel << "." << e.MinorChannel;
      out << "\n";
    }
}

// There is one array element per scanned transponder, including those without services, and each
// has its own services array.
void PrintJson(const std::vector<scan::TTransponderResult>& results, std::ostream& out) {
  core::JsonWriter json(out);
  json.BeginArray();
  for (const auto& r : results) {
    json.BeginObject().Member("frequency", int64_t{r.Tuning.Frequency});
    json.Member("tuner_type", TunerTypeName(r.Tuning.TunerType)).Member("outcome", scan::ScanOutcomeName(r.Outcome));
    json.Member("transport_stream_id", int64_t{r.TransportStreamID});
    json.Member("network_id", int64_t{r.NetworkID}).Member("network_name", r.NetworkName);
    json.Key("services").BeginArray();
    for (const auto& e : r.Entries) {
      json.BeginObject().Member("service_id", int64_t{e.SID}).Member("name", e.ServiceName);
      json.Member("provider", e.ProviderName).Member("kind", scan::ServiceKindName(e.Kind()));
      json.Member("encrypted", e.Encrypted()).Member("original_network_id", int64_t{e.NetworkID});
      json.Member("pmt_pid", int64_t{e.PMTPID}).Member("video_pid", int64_t{e.Streams.VideoPID});
      // video_type takes the upper four bits of VideoType.
      json.Member("video_type", int64_t{e.Streams.VideoType >> 4}).Member("pcr_pid", int64_t{e.Streams.PCRPID});
      json.Member("teletext_pid", int64_t{e.Streams.TeletextPID});
      json.Key("audio").BeginArray();
      for (int i = 0; i < e.Streams.AudioCount; ++i) {
        const auto k = static_cast<size_t>(i);
        std::string language;
        // The language is a fixed character array; zero bytes are skipped, so a short or empty
        // code gives a shorter string.
        for (char c : e.Streams.AudioLanguages[k])
          if (c) language.push_back(c);
        json.BeginObject().Member("pid", int64_t{e.Streams.AudioPIDs[k]}).Member("type", int64_t{e.Streams.AudioTypes[k]});
        json.Member("language", language).EndObject();
      }
      json.EndArray();
      // major and minor appear only when MajorChannel is non-zero.
      if (e.MajorChannel) json.Member("major", int64_t{e.MajorChannel}).Member("minor", int64_t{e.MinorChannel});
      json.EndObject();
    }
    json.EndArray().EndObject();
  }
  json.EndArray();
  out << "\n";
}

}  // namespace

CliCommand ScanCommand() {
  return {"scan", "find the services of transponders and add them to the channel list",
          "Usage: vantoro-cli scan --device N (--list NAME|FILE | --frequencies F1,F2,... |\n"
          "                        --range A-B/STEP | --raster) [--symbol-rates R1,R2,...]\n"
          "                        [--network] [--merge] [--json] [--root NAME] [--free-to-air]\n\n"
          "Tunes device N to each transponder and collects its PAT, PMTs and SDT (or the\n"
          "ATSC virtual channel table). Progress goes to standard error, the services\n"
          "found to standard output (one per line, or JSON with --json).\n\n"
          "  --list NAME|FILE   a transponder list: a file (dvbv5 format, or a list of\n"
          "                     the \"Transponders\" folder), the name of a list in that\n"
          "                     folder, or of a dtv-scan-tables list (\"Astra-19.2E\",\n"
          "                     \"dvb-t/de-Berlin\") from /usr/share/dvb\n"
          "  --frequencies      frequencies, satellite in MHz, the others in kHz\n"
          "  --range A-B/STEP   every STEP from A to B\n"
          "  --raster           the built-in channel raster of the device's network kind\n"
          "                     (cable, terrestrial, ATSC)\n"
          "  --symbol-rates     the symbol rates (kSym/s) each frequency of --range and\n"
          "                     --raster is tried with (of --frequencies too, when\n"
          "                     given): cable tries QAM auto and 16 to 256 at every\n"
          "                     rate, satellite each rate horizontal, then vertical,\n"
          "                     until one finds the transponder; by default\n"
          "                     6900,6111,6875 (cable) and 22000,27500 (satellite)\n"
          "  --network          also scan the transponders the network table announces\n"
          "  --merge            add the services to the channel list (\"channels.dat\"),\n"
          "                     refreshing the channels it already has\n"
          "  --root NAME        the branch new channels go to (default: the network name)\n"
          "  --free-to-air      leave encrypted services out of the channel list\n\n"
          "The exit status is 1 when no service was found.\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            ScanOptions o;
            int sources = 0;
            for (size_t i = 0; i < args.size(); ++i) {
              const std::string& a = args[i];
              // The lambda takes the next argument as the source's value and counts the source; a
              // missing or empty value leaves i alone and returns false.
              const auto value = [&](std::string& into) {
                if (i + 1 >= args.size() || args[i + 1].empty()) return false;
                into = args[++i];
                ++sources;
                return true;
              };
              if (a == "--device") {
                TuneOptions t;
                std::string error;
                TakeTuneOption(args, i, t, error);
                // Only t.device is kept from TuneOptions; any error text from TakeTuneOption is a
                // usage error.
                if (!error.empty()) {
                  ctx.err << "vantoro-cli scan: " << error << "\n";
                  return kExitUsage;
                }
                o.device = t.device;
              } else if (a == "--list" || a == "--frequencies" || a == "--range") {
                std::string& into = a == "--list" ? o.list : a == "--frequencies" ? o.frequencies : o.range;
                if (!value(into)) {
                  ctx.err << "vantoro-cli scan: " << a << " needs a value\n";
                  return kExitUsage;
                }
              } else if (a == "--raster") {
                o.raster = true;
                // --raster counts as a source even though it takes no value.
                ++sources;
              } else if (a == "--symbol-rates" && i + 1 < args.size()) {
                o.symbolRates = args[++i];
              } else if (a == "--root" && i + 1 < args.size()) {
                o.root = args[++i];
              } else if (a == "--network") {
                o.network = true;
              } else if (a == "--merge") {
                o.merge = true;
              } else if (a == "--json") {
                o.json = true;
              } else if (a == "--free-to-air") {
                o.freeToAir = true;
              } else {
                ctx.err << "vantoro-cli scan: unexpected argument '" << a << "'\n";
                return kExitUsage;
              }
            }
            // sources counts every source option given, including repeats, so --list twice or
            // --list together with --range is rejected just as no source is.
            if (o.device < 0 || sources != 1) {
              ctx.err << "vantoro-cli scan: give --device and one of --list, --frequencies, --range and --raster\n";
              return kExitUsage;
            }

            DeviceSession session;
            channels::TTuningRecord probe;
            std::string error;
            // probe is handed to Acquire, and its TunerType then decides the lists, symbol rates
            // and raster used below.
            hardware::TDVBHardware* device = session.Acquire(o.device, probe, hardware::kOwnerScanner, error);
            if (!device) {
              ctx.err << "vantoro-cli scan: " << error << "\n";
              return kExitFailure;
            }
            scan::TScanRequest request;
            request.NetworkSearch = o.network;
            if (!o.list.empty()) {
              std::vector<channels::TTuningRecord> tunings;
              if (!TuningsFromList(o.list, probe.TunerType, tunings, error)) {
                ctx.err << "vantoro-cli scan: " << error << "\n";
                return kExitFailure;
              }
              // Each transponder of the list becomes one step of the request.
              for (const auto& t : tunings) request.Add(t);
            } else {
              // Rates are parsed even for --frequencies without --symbol-rates, where the defaults
              // are checked but not used.
              const auto rates =
                  scan::ParseSymbolRates(o.symbolRates.empty() ? scan::DefaultSymbolRates(probe.TunerType) : o.symbolRates);
              if (!rates) {
                ctx.err << "vantoro-cli scan: --symbol-rates needs up to " << scan::kMaxSymbolRates
                        << " numbers separated by commas\n";
                return kExitUsage;
              }
              std::optional<std::vector<uint32_t>> frequencies;
              if (o.raster) {
                // BuiltInRaster returns a vector, empty for a tuner type without a raster, so
                // frequencies is always set on this path.
                frequencies = scan::BuiltInRaster(probe.TunerType);
                if (frequencies->empty()) {
                  ctx.err << "vantoro-cli scan: a " << TunerTypeName(probe.TunerType)
                          << " device has no built-in raster; give --range or --list\n";
                  return kExitUsage;
                }
              } else {
                // With --range given, it is parsed; otherwise the --frequencies text is. nullopt
                // means the text did not parse.
                frequencies = o.range.empty() ? scan::ParseFrequencyList(o.frequencies) : scan::ParseFrequencyRange(o.range);
              }
              if (!frequencies) {
                ctx.err << "vantoro-cli scan: "
                        << (o.range.empty() ? "--frequencies needs positive numbers separated by commas"
                                            : "--range needs A-B/STEP with A <= B and STEP > 0")
                        << "\n";
                return kExitUsage;
              }
              // Listed frequencies get the usual tuning unless symbol rates to try are given.
              const bool plain = !o.frequencies.empty() && o.symbolRates.empty();
              // With --frequencies 11494,12603 and no --symbol-rates, each frequency gets one step
              // from TuningForFrequency; otherwise TrialSteps expands each frequency into tries at
              // every rate.
              for (uint32_t f : *frequencies) {
                if (plain) request.Add(scan::TuningForFrequency(probe.TunerType, f));
                else request.Add(scan::TrialSteps(probe.TunerType, f, *rates));
              }
              // This is checked after all frequencies, so it fires only when no frequency produced
              // a step.
              if (request.Steps.empty()) {
                ctx.err << "vantoro-cli scan: a " << TunerTypeName(probe.TunerType)
                        << " frequency needs at least one symbol rate\n";
                return kExitUsage;
              }
            }

            // The flag is passed to Run, so Ctrl-C ends the scan and the transponders done so far
            // are still printed and counted.
            InterruptScope interrupt;
            ProgressPrinter progress(ctx.err);
            scan::TScanController controller(*device, session.Sleeper());
            const auto started = std::chrono::steady_clock::now();
            const auto results = controller.Run(request, &progress, &InterruptScope::Flag());
            // The device is released right after the scan, since printing and merging need no
            // device.
            session.Release();
            size_t services = 0;
            // The total over all transponders decides the exit status below.
            for (const auto& r : results) services += r.Entries.size();
            ctx.err << results.size() << " transponder(s) scanned, " << services << " service(s) found in "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                           .count()
                    << " ms" << (InterruptScope::Interrupted() ? " (interrupted)" : "") << "\n";
            if (o.json)
              PrintJson(results, ctx.out);
            else
              PrintText(results, ctx.out);
            // This is checked before merging, so a scan without services never touches
            // channels.dat.
            if (services == 0) {
              ctx.err << "vantoro-cli scan: no services found\n";
              return kExitFailure;
            }
            if (o.merge) {
              const auto path = app::ConfigLocation().ConfigFilePath("channels.dat", false);
              channels::TChannelList list;
              std::error_code ec;
              // Merging is refused only when channels.dat exists, fails to load, leaves the list
              // empty and is larger than 7 bytes. A missing or smaller file starts an empty list,
              // and a list that loaded some channels despite the failure is merged into.
              if (std::filesystem::exists(path, ec) && !list.LoadChannels(path) && list.Count() == 0 &&
                  std::filesystem::file_size(path, ec) > 7) {
                ctx.err << "vantoro-cli scan: " << path.string() << ": the channel list cannot be read; not merged\n";
                return kExitFailure;
              }
              scan::TMergeOptions merge;
              merge.Root = o.root;
              merge.FreeToAirOnly = o.freeToAir;
              const auto counts = scan::MergeScan(list, results, merge);
              // The file is rewritten only when the merge changed the list.
              if (list.Modified) {
                if (const auto s = list.SaveChannels(path); !s.ok()) {
                  ctx.err << "vantoro-cli scan: " << path.string() << ": " << s.message() << "\n";
                  return kExitFailure;
                }
              }
              // The counts come from MergeScan, and the final number is the size of the whole list
              // after merging.
              ctx.err << "channel list " << path.string() << ": " << counts.Added << " new, " << counts.Updated
                      << " updated, " << counts.Unchanged << " unchanged, " << counts.Skipped << " left out, "
                      << list.Count() << " channel(s)\n";
            }
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
