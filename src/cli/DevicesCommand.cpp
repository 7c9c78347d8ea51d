/*
 * Builds the "devices" command. It reads the device list file of the configuration folder into a
 * device list whose class table holds both the standard and the network device classes. With
 * --scan it then looks for the system's tuners and saves the list back, and it prints one
 * tab-separated line per entry. The scan and save come before any printing, so the numbers shown
 * are those of the file as it now stands; a failed save ends the command with nothing printed.
 */
#include <ostream>

#include "app/ConfigLocation.h"
#include "cli/CliCommand.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceListFile.h"
#include "hardware/StandardDeviceClasses.h"
#include "network/NetworkDeviceClasses.h"

namespace vantoro::cli {

namespace {

// Values 0 to 3 get a name and anything higher prints as "unknown", so an entry with an unexpected
// tuner type is still listed rather than rejected.
const char* TunerTypeName(uint8_t t) {
  switch (t) {
    case 0: return "cable";
    case 1: return "satellite";
    case 2: return "terrestrial";
    case 3: return "ATSC";
    default: return "unknown";
  }
}

// Only the two named statuses get their own text; every other status value prints as "normal".
const char* StatusName(uint8_t s) {
  switch (s) {
    case hardware::kStatusDoNotUse: return "do not use";
    case hardware::kStatusPreferred: return "preferred";
    default: return "normal";
  }
}

}  // namespace

CliCommand DevicesCommand() {
  return {"devices", "list the configured devices of hardware.ini",
          "Usage: vantoro-cli devices [--scan]\n\n"
          "Lists the devices of \"hardware.ini\" in the configuration folder: number\n"
          "(for --device), type, tuner type, status, name, key and options. A device\n"
          "of a kind this build cannot open yet is marked \"(not available)\".\n\n"
          "  --scan   first look for the tuners of the system (/dev/dvb) and keep the\n"
          "           file in step: new tuners are added, gone ones removed\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            // --scan is the only argument accepted; the first other argument ends the command with
            // a usage exit before the list file is read.
            bool scan = false;
            for (const std::string& a : args) {
              if (a == "--scan") {
                scan = true;
                continue;
              }
              ctx.err << "vantoro-cli devices: unexpected argument '" << a << "'\n";
              return kExitUsage;
            }
            const auto& location = app::ConfigLocation();
            hardware::TStandardDeviceClasses classes(location.ConfigFolder());
            // The network classes are installed before the list is built, so the table passed to
            // it holds them together with the standard classes.
            network::InstallNetworkDeviceClasses(classes);
            hardware::TDVBDevice list(classes.Table(), {});
            const auto file = location.ConfigFilePath(hardware::kDeviceListFileName, true);
            hardware::LoadDeviceList(list, file);
            if (scan) {
              hardware::ScanDevices(list);
              if (!hardware::SaveDeviceList(list, file)) {
                ctx.err << "vantoro-cli devices: " << file.string() << " cannot be written\n";
                return kExitFailure;
              }
            }
            // An empty list, also one a scan left empty, prints the file's path and still
            // succeeds.
            if (list.Count() == 0) {
              ctx.out << "No devices in " << file.string() << "\n";
              return kExitOk;
            }
            // The index printed first is the number that --device takes in the commands that tune.
            for (size_t i = 0; i < list.Count(); ++i) {
              const auto& e = list.EntryAt(i);
              ctx.out << i << "\ttype " << int{e.DeviceType} << "\t" << TunerTypeName(e.TunerType) << "\t"
                      << StatusName(e.Status) << "\t" << e.Name << (e.Present ? "" : " (not available)") << "\t"
                      << e.Key;
              std::string options;
              // Options are collected in the order of the option enumeration and joined by commas
              // with none at the end; an entry without options gets no extra column.
              for (size_t o = 0; o < hardware::kHardwareOptionCount; ++o) {
                const auto option = static_cast<hardware::THardwareOption>(o);
                if (e.HasOption(option)) options += (options.empty() ? "" : ",") + std::string(hardware::OptionName(option));
              }
              if (!options.empty()) ctx.out << "\t" << options;
              ctx.out << "\n";
            }
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
