// A stand-in for a copy of the program in the multi-process tests: it runs the
// single-instance check for a given configuration folder and then answers
// commands on standard input, one per line:
//   claim OP NAME   → "claim 1" or "claim 0"   (OP 0 query, 1 set, 2 add, 3 remove)
//   params          → "params TEXT" for the next hand-off ("\r" shown as "|")
//   count           → "count N", the entries in the table
//   exit            → removes the entry and ends
// Arguments: CONFIG_DIR NAMESPACE [ARGS TO HAND OVER...]
#include <iostream>
#include <string>
#include <vector>

#include "core/Log.h"
#include "app/SingleInstance.h"
#include "core/MessagePort.h"

using namespace vantoro;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: instance_probe CONFIG_DIR NAMESPACE [ARGS...]\n";
    return 2;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  core::TLog log(argv[1], {});
  const auto names = app::InstanceIpcNames::ForNamespace(argv[2]);
  app::TSingleInstance::Outcome outcome;
  auto instance =
      app::TSingleInstance::CheckInstance(app::TSingleInstance::Identity::OfThisProcess(argv[1]), names, args, log, outcome);
  static const char* const kNames[] = {"continue", "handedoff", "running", "full", "unavailable"};
  std::cout << "outcome " << kNames[static_cast<int>(outcome)] << std::endl;
  if (!instance) return 0;

  core::QueueMessagePort port;
  instance->RegisterWindow(port);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("claim ", 0) == 0 && line.size() > 8) {
      const int op = line[6] - '0';
      const bool ok = instance->ClaimDevice(line.substr(8), static_cast<core::ClaimOp>(op));
      std::cout << "claim " << (ok ? 1 : 0) << std::endl;
    } else if (line == "params") {
      auto m = port.take(std::chrono::seconds(20));
      std::string text = m ? instance->ReceiveParams(m->wParam) : "<none>";
      for (char& c : text)
        if (c == '\r') c = '|';
      std::cout << "params " << text << std::endl;
    } else if (line == "count") {
      core::Status error = core::Status::Ok();
      auto registry = app::TInstanceRegistry::Open(names, &error);
      std::cout << "count " << (registry ? registry->Snapshot().size() : 0) << std::endl;
    } else if (line == "exit") {
      break;
    }
  }
  instance->UnregisterInstance();
  return 0;
}
