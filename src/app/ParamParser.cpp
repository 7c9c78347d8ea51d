#include "app/ParamParser.h"

#include "core/Text.h"
#include "core/Utf8.h"

namespace vantoro::app {

namespace {

constexpr size_t OptionPos(std::string_view option) {
  return TParamParser::kOptionText.find(option) + 1;
}

// Arguments end at "\r", "\n" or "\r\n"; empty pieces come out as empty lines.
std::vector<std::string_view> SplitArguments(std::string_view text) {
  std::vector<std::string_view> args;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return args;
}

}  // namespace

TParamParser::TParamParser(std::string_view text) {
  for (std::string_view arg : SplitArguments(core::Trim(text))) {
    // Counted in characters, not bytes: a lone "é" is as meaningless as "x".
    if (core::CodePointCount(arg) < 2) continue;
    ParseArgument(arg);
  }
}

void TParamParser::ParseArgument(std::string_view arg) {
  const size_t pos = kOptionText.find(core::PrefixCodePoints(arg, 2)) + 1;  // 0: not found
  switch (pos) {
    case OptionPos("-f"):
      Fullscreen = true;
      break;
    case OptionPos("-m"):
      Minimize = true;
      break;
    case OptionPos("-c"):
      ParseChannel(arg.substr(2));
      break;
    case OptionPos("-x"):
      if (auto command = core::ParseInt32(arg.substr(2))) Commands.push_back(*command);
      break;
    // Handled elsewhere at start-up (or long retired); a running instance
    // has nothing to do with them.
    case OptionPos("-d"):
    case OptionPos("-t"):
    case OptionPos("-nosplash"):
    case OptionPos("-wizard"):
    case OptionPos("-a"):
    case OptionPos("-killstartupscreen"):
    case OptionPos("-v"):
    case OptionPos("-s"):
    case OptionPos("-i"):
      break;
    default:
      // Includes two characters that only occur inside a longer option,
      // such as "sp" from "nosplash": those are file names.
      FileName = std::string(arg);
      break;
  }
}

void TParamParser::ParseChannel(std::string_view value) {
  if (value.empty()) {
    StopOnly = true;
    return;
  }
  // A later channel replaces the whole earlier choice, so a name never ends
  // up paired with another channel's id.
  ChannelName.clear();
  ChannelId = 0;
  if (auto number = core::ParseInt32(value)) {
    ChannelNumber = *number;
    return;
  }
  ChannelNumber = 0;
  const size_t colon = value.find(':');
  if (colon != std::string_view::npos) {
    if (auto id = core::ParseInt64(value.substr(colon + 1))) {
      ChannelId = *id;
      value = value.substr(0, colon);
    }
  }
  ChannelName = std::string(value);
}

}  // namespace vantoro::app
