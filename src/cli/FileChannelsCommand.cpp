/*
 * Builds a configuration folder in which the file device plays each transport-stream file named on
 * the command line as if it were a tuned transponder. Each file is checked and analysed first. Its
 * services become satellite tuning records on a frequency of their own, and a mapping line ties
 * that frequency to the file's absolute path. The device list, the frequency mapping and the
 * channel list are written only after every file has passed, so a bad file leaves the folder's
 * existing files as they were.
 */
#include <ostream>

#include "channels/ChannelList.h"
#include "cli/CliCommand.h"
#include "core/AtomicFile.h"
#include "core/IniDocument.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceListFile.h"
#include "hardware/FileDevice.h"
#include "hardware/StandardDeviceClasses.h"
#include "ts/MediaFile.h"

namespace vantoro::cli {

namespace {

// Frequencies the files are put on; the file device maps each to its file.
// They lie 10 MHz apart: satellite frequencies within 2 MHz of each other
// are one transponder, so files 1 MHz apart would be taken for one (a
// recording on one file and a channel of the next would share a tuning).
constexpr uint32_t kFirstFrequency = 1000;
constexpr uint32_t kFrequencyStep = 10;

}  // namespace

CliCommand FileChannelsCommand() {
  return {"file-channels", "make a configuration whose channels play transport-stream files",
          "Usage: vantoro-cli file-channels FOLDER FILE.ts...\n\n"
          "Writes into FOLDER a configuration in which the file device plays the given\n"
          "files as if a tuner received them: \"hardware.ini\" with the file device,\n"
          "\"Filedevice.dat\" putting the files on frequencies 1000, 1010, …, and\n"
          "\"channels.dat\" with one channel per service the files carry (the service's\n"
          "name, its PIDs and stream types as the analysis finds them). Existing files\n"
          "of those names are replaced.\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            if (args.size() < 2) {
              ctx.err << "vantoro-cli file-channels: expected a folder and at least one file\n";
              return kExitUsage;
            }
            const std::filesystem::path folder = args[0];
            std::error_code ec;
            // create_directories also succeeds when the folder already exists; only a failure
            // reported through ec stops the command.
            std::filesystem::create_directories(folder, ec);
            if (ec) {
              ctx.err << "vantoro-cli file-channels: " << folder.string() << ": " << ec.message() << "\n";
              return kExitFailure;
            }
            channels::TChannelList list;
            std::string mapping;
            for (size_t i = 1; i < args.size(); ++i) {
              // The path is made absolute so the mapping still finds the file when the
              // configuration is read from another working directory.
              const std::filesystem::path file = std::filesystem::absolute(args[i]);
              if (ts::FileKindOf(file) != ts::kFileKindTS) {
                ctx.err << "vantoro-cli file-channels: " << args[i] << ": not a transport stream\n";
                return kExitFailure;
              }
              const auto reader = ts::AnalyseMediaFile(file, ts::kFileKindTS);
              // A file that opens but yields no service is refused like one that cannot be
              // analysed; with no reader at all, the text for kReaderCannotOpen is shown.
              if (!reader || reader->ServiceCount() == 0) {
                ctx.err << "vantoro-cli file-channels: " << args[i] << ": "
                        << ts::ReaderErrorText(reader ? reader->ErrorCode() : ts::kReaderCannotOpen) << "\n";
                return kExitFailure;
              }
              // Files take frequencies in argument order: the first file (i = 1) gets 1000, and
              // the third (i = 3) gets 1000 + 10 * 2 = 1020.
              const uint32_t frequency = kFirstFrequency + kFrequencyStep * static_cast<uint32_t>(i - 1);
              // There is one line per file: frequency and path separated by a semicolon and ended
              // with CR LF, e.g. "1010;/data/b.ts".
              mapping += std::to_string(frequency) + ";" + file.string() + "\r\n";
              for (const ts::TService& s : reader->Services()) {
                if (s.ServiceID == 0) continue;  // streams no PMT lists
                channels::TTuningRecord r = ts::ServiceToTuningRecord(s);
                // Tuner type 1 is the one ScanCommand's name table calls satellite. All channels
                // of one file share its frequency, so they form one transponder.
                r.TunerType = 1;
                r.Frequency = frequency;
                r.LNB = 9750;
                r.Polarity = 1;
                r.OrbitalPos = channels::DefaultOrbitalPos(r.TunerType);
                list.AddChannel(std::make_unique<channels::TBaseChannel>(r, "Files", s.Name, "Standard"));
                ctx.out << frequency << "\t" << s.Name << "\tSID " << s.ServiceID << "\n";
              }
            }
            list.Modified = true;  // a new list: written even though nothing was loaded
            // The device list starts from the folder's standard device classes with no devices,
            // and EnsureFileDevice then puts the file device into it.
            hardware::TStandardDeviceClasses classes(folder);
            hardware::TDVBDevice devices(classes.Table(), {});
            hardware::EnsureFileDevice(devices);
            // The three writes run in order and && stops at the first failure, so a failing write
            // leaves the later files unwritten.
            const bool saved = hardware::SaveDeviceList(devices, folder / hardware::kDeviceListFileName) &&
                               core::WriteFileAtomically(folder / hardware::kFileDeviceMapFile, mapping).ok() &&
                               list.SaveChannels(folder / "channels.dat").ok();
            if (!saved) {
              ctx.err << "vantoro-cli file-channels: " << folder.string() << ": the configuration could not be written\n";
              return kExitFailure;
            }
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
