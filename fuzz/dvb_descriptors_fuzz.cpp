#include "fuzz/FuzzTarget.h"
#include "fuzz/SIWalk.h"

// The DVB descriptors of the programme guide. Input: a descriptor loop. Each
// descriptor is read through the factory and, whatever its tag, through
// every descriptor class; then the extended event texts are joined.

namespace {

using namespace vantoro;
using namespace vantoro::ts;

template <class T>
void ParseAs(std::span<const uint8_t> data) {
  if (const auto d = T::Parse(data)) fuzz::g_siSink = fuzz::g_siSink + sizeof(*d);
}

}  // namespace

VANTORO_FUZZ_TARGET(dvb_descriptors)(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> loop(data, size);
  fuzz::TouchDescriptors(loop, loop);
  TDescriptorLoop l(loop);
  for (TDescriptor d; l.Next(d);) {
    ParseAs<TLinkageDescriptor>(d.data);
    ParseAs<TShortEventDescriptor>(d.data);
    ParseAs<TExtendedEventDescriptor>(d.data);
    ParseAs<TComponentDescriptor>(d.data);
    ParseAs<TContentDescriptor>(d.data);
    ParseAs<TParentalRatingDescriptor>(d.data);
    ParseAs<TPrivateDataSpecifierDescriptor>(d.data);
    ParseAs<TPDCDescriptor>(d.data);
  }
  if (size >= 2) fuzz::Touch(std::string(ComponentText(data[0], data[1])) + RatingText(data[1]));
  return 0;
}
