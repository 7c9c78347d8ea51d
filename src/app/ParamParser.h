#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::app {

// The command line a second instance hands to the running one: one argument
// per line, lines separated by carriage returns (line feeds are accepted too).
//
//   -f / -m        full screen / minimized
//   -c             stop only; -c<number> channel number; -c<name> channel
//                  name; -c<name>:<id> channel name with its 64-bit id
//   -x<number>     a command to run (may repeat)
//   -d -t -n.. -w.. -a.. -k.. -v -s -i   accepted, no effect here
//   anything else  the file to play (the last one wins)
//
// Only the first two characters of an argument pick the option, so
// "-fullscreen" is "-f". Arguments are taken as they are: each was one
// argument on the sender's command line, so white space inside it was meant.
// Only the text as a whole is trimmed.
struct TParamParser {
  // Options are found by the 1-based position of an argument's first two
  // characters in this text.
  static constexpr std::string_view kOptionText =
      "-f-m-c-x-d-t-nosplash-wizard-a-killstartupscreen-v-s-i";

  explicit TParamParser(std::string_view text);  // UTF-8

  std::string FileName;
  int32_t ChannelNumber = -1;  // -1: none given; 0: chosen by name
  std::string ChannelName;
  int64_t ChannelId = 0;       // 0: none given
  bool StopOnly = false;
  std::vector<int32_t> Commands;
  bool Fullscreen = false;
  bool Minimize = false;

 private:
  void ParseArgument(std::string_view arg);
  void ParseChannel(std::string_view value);
};

}  // namespace vantoro::app
