#include <string>

#include "channels/ChannelFile.h"
#include "channels/ChannelList.h"
#include "fuzz/FuzzTarget.h"

// Any file read as "channels.dat" gives a list that saves and reads back to
// the same bytes; settings-text channel files never crash the importer.
VANTORO_FUZZ_TARGET(channels_dat)(const uint8_t* data, size_t size) {
  using namespace vantoro::channels;
  auto contents = ParseChannelFile({data, size});
  TChannelList list;
  TBaseChannel* previous = nullptr;
  for (auto& r : contents.records)
    list.AddLoaded(std::make_unique<TBaseChannel>(r.Rec, r.Root, r.Name, r.Category), previous);
  const std::string saved = SerializeChannelFile(list);
  auto again = ParseChannelFile({reinterpret_cast<const uint8_t*>(saved.data()), saved.size()});
  TChannelList second;
  previous = nullptr;
  for (auto& r : again.records)
    second.AddLoaded(std::make_unique<TBaseChannel>(r.Rec, r.Root, r.Name, r.Category), previous);
  if (SerializeChannelFile(second) != saved) __builtin_trap();
  ParseChannelSettingsText({reinterpret_cast<const char*>(data), size});
  return 0;
}
