#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// A fuzz target is written once as
//   VANTORO_FUZZ_TARGET(name)(const uint8_t* data, size_t size) { ...; return 0; }
// and becomes libFuzzer's entry point in a fuzz build, or an entry of the
// corpus-replay test otherwise.
namespace vantoro::fuzz {

using Target = int (*)(const uint8_t*, size_t);

inline std::map<std::string, Target>& Targets() {
  static std::map<std::string, Target> targets;
  return targets;
}

inline bool Register(const char* name, Target t) {
  Targets()[name] = t;
  return true;
}

}  // namespace vantoro::fuzz

#ifdef VANTORO_FUZZ_REPLAY
#define VANTORO_FUZZ_TARGET(name)                                                              \
  static int name##_FuzzOne(const uint8_t*, size_t);                                          \
  [[maybe_unused]] static const bool name##_registered = vantoro::fuzz::Register(#name, name##_FuzzOne); \
  static int name##_FuzzOne
#else
#define VANTORO_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput
#endif
