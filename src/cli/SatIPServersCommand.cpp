/*
 * Implements the satip-servers verb: it starts a network::TDeviceManager search bound to one
 * address, waits the given time while watching for Ctrl-C, stops the search and prints the servers
 * it collected. Stop comes before Servers, so the printed list is the one left when the search
 * ended.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "cli/CliCommand.h"
#include "cli/DeviceSession.h"
#include "core/Text.h"
#include "network/Discovery.h"

namespace vantoro::cli {

CliCommand SatIPServersCommand() {
  return {"satip-servers", "find the SAT>IP servers on the local networks",
          "Usage: vantoro-cli satip-servers [--seconds S] [--bind ADDRESS]\n\n"
          "Searches for SAT>IP servers with SSDP for S seconds (default 3) on every\n"
          "interface, or on the one with the given address, and lists each server\n"
          "found: address, RTSP port, name, model and UDN, separated by tabs. Ends\n"
          "with an error when none answered.\n",
          [](const std::vector<std::string>& args, CliContext& ctx) {
            double seconds = 3;
            std::string bind = "0.0.0.0";
            for (size_t i = 0; i < args.size(); ++i) {
              const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
              if (args[i] == "--seconds") {
                const auto n = core::ParseInt64(value);
                // Only whole seconds from 1 to 3600 are accepted.
                if (!n || *n <= 0 || *n > 3600) {
                  ctx.err << "vantoro-cli satip-servers: --seconds needs a positive number\n";
                  return kExitUsage;
                }
                seconds = static_cast<double>(*n);
                ++i;
              } else if (args[i] == "--bind" && !value.empty()) {
                bind = value;
                ++i;
              } else {
                ctx.err << "vantoro-cli satip-servers: unexpected argument '" << args[i] << "'\n";
                return kExitUsage;
              }
            }
            network::TDeviceManager manager;
            manager.Start(bind);
            InterruptScope interrupt;
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            // The wait is polled in 50 ms steps, so Ctrl-C ends it within about 50 ms and the
            // servers found so far are still printed.
            while (!InterruptScope::Interrupted() && std::chrono::steady_clock::now() < end)
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            manager.Stop();
            const network::TServerList servers = manager.Servers();
            // One line is printed per server, with five fields separated by tabs.
            for (const auto& s : servers)
              ctx.out << s.Address << "\t" << s.RTSPPort << "\t" << s.FriendlyName << "\t" << s.ModelName << "\t"
                      << s.UDN << "\n";
            // No answer is a failure, reported after the empty listing.
            if (servers.empty()) {
              ctx.err << "vantoro-cli satip-servers: no SAT>IP server answered\n";
              return kExitFailure;
            }
            return kExitOk;
          }};
}

}  // namespace vantoro::cli
