/*
 * Parses the DVB descriptors the programme guide reads into typed records, and turns component and
 * rating codes into display text. ParseDVBDescriptor picks a parser by descriptor_tag. Each parser
 * reads through a core::ByteReader and, via IfWhole, answers nullopt when a read ran past the
 * data. ParseAs then falls back to a TBaseDescriptor with only the tag and the length.
 * JoinExtendedEvents walks a descriptor loop and concatenates the items and text of its extended
 * event descriptors per language.
 */
#include "ts/DVBDescriptors.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/ByteReader.h"

namespace vantoro::ts {

namespace {

constexpr size_t kLanguageSize = 3;
// Content bytes above this value are stored as this value by TContentDescriptor::Parse.
constexpr uint8_t kHighestContent = 0xBF;

std::string ReadLanguage(core::ByteReader& r) { return si::NormaliseLanguage(r.chars(kLanguageSize)); }

// The result when every read stayed inside the descriptor.
template <class T>
std::optional<T> IfWhole(const core::ByteReader& r, T&& value) {
  if (!r.ok()) return std::nullopt;
  return std::forward<T>(value);
}

}  // namespace

std::optional<TLinkageDescriptor> TLinkageDescriptor::Parse(std::span<const uint8_t> data) {
  constexpr size_t kFixedSize = 7;
  // The seven bytes are transport_stream_id, original_network_id, service_id and linkage_type.
  // Shorter data gives nullopt before any read.
  if (data.size() < kFixedSize) return std::nullopt;
  core::ByteReader r(data);
  TLinkageDescriptor d;
  d.transport_stream_id = r.u16be();
  d.original_network_id = r.u16be();
  d.service_id = r.u16be();
  d.linkage_type = r.u8();
  // For a mobile hand-over, one flags byte follows, with hand_over_type in the high nibble and
  // origin_type in the low bit. network_id is present only for hand-over types 1 to 3, and
  // initial_service_id only for origin_type 0. For example, flags 0x20 read both fields, 4 more
  // bytes.
  if (d.linkage_type == kMobileHandOver) {
    const uint8_t flags = r.u8();
    d.hand_over_type = flags >> 4;
    d.origin_type = flags & 0x01;
    if (d.hand_over_type >= 1 && d.hand_over_type <= 3) d.network_id = r.u16be();
    if (d.origin_type == 0) d.initial_service_id = r.u16be();
  }
  // Whatever remains, possibly nothing, becomes private_data.
  const auto rest = r.rest();
  d.private_data.assign(rest.begin(), rest.end());
  return IfWhole(r, std::move(d));
}

std::optional<TShortEventDescriptor> TShortEventDescriptor::Parse(std::span<const uint8_t> data) {
  core::ByteReader r(data);
  TShortEventDescriptor d;
  // There is no length check up front: the language, the event name and the text are read in
  // order, and a short descriptor fails in IfWhole.
  d.language = ReadLanguage(r);
  d.event_name = si::ReadDvbStringWithLength(r, d.language);
  d.text = si::ReadDvbStringWithLength(r, d.language);
  return IfWhole(r, std::move(d));
}

std::optional<TExtendedEventDescriptor> TExtendedEventDescriptor::Parse(std::span<const uint8_t> data) {
  core::ByteReader r(data);
  TExtendedEventDescriptor d;
  // descriptor_number is in the high nibble and last_descriptor_number in the low one, so 0x13 is
  // part 1 of parts 0 to 3.
  const uint8_t numbers = r.u8();
  d.descriptor_number = numbers >> 4;
  d.last_descriptor_number = numbers & 0x0F;
  d.language = ReadLanguage(r);
  // The items get their own reader bounded by length_of_items, so a broken item cannot run into
  // the text that follows it.
  core::ByteReader items = r.sub(r.u8());
  while (items.ok() && !items.atEnd()) {
    TExtendedEventDescriptorItem item;
    item.item_description = si::ReadDvbStringWithLength(items, {});
    item.item = si::ReadDvbStringWithLength(items, d.language);
    // An item is kept only when both of its strings fit, and the loop ends at the first overrun.
    if (items.ok()) d.items.push_back(std::move(item));
  }
  d.text = si::ReadDvbStringWithLength(r, d.language);
  // A damaged item list rejects the whole descriptor, even when the text after it read correctly.
  if (!items.ok()) return std::nullopt;
  return IfWhole(r, std::move(d));
}

std::vector<TExtendedEventText> JoinExtendedEvents(std::span<const uint8_t> descriptorLoop) {
  std::vector<TExtendedEventText> out;
  TDescriptorLoop loop(descriptorLoop);
  // Descriptors are joined in loop order, not by descriptor_number, and ones that fail to parse
  // are skipped.
  for (TDescriptor raw; loop.Next(raw);) {
    if (raw.descriptor_tag != kExtendedEventDescriptorTag) continue;
    auto d = TExtendedEventDescriptor::Parse(raw.data);
    if (!d) continue;
    // There is one entry per language, in order of first appearance. A later descriptor with the
    // same language appends its items and its text to that entry.
    auto joined = std::find_if(out.begin(), out.end(), [&](const auto& t) { return t.language == d->language; });
    if (joined == out.end()) joined = out.insert(out.end(), TExtendedEventText{d->language, {}, {}});
    joined->items.insert(joined->items.end(), std::make_move_iterator(d->items.begin()),
                         std::make_move_iterator(d->items.end()));
    joined->text += d->text.text;
  }
  return out;
}

std::optional<TContentDescriptor> TContentDescriptor::Parse(std::span<const uint8_t> data) {
  TContentDescriptor d;
  // Each item takes two bytes and an odd trailing byte is ignored. Empty data gives an empty list
  // rather than nullopt, so this parser never fails.
  for (size_t i = 0; i + 2 <= data.size(); i += 2) {
    TContentItem item;
    item.content_nibble_level_1 = data[i] >> 4;
    item.content_nibble_level_2 = data[i] & 0x0F;
    // content keeps the first byte but caps it at 0xBF: 0xC5 is stored as 0xBF, while the nibbles
    // still read 0xC and 0x5.
    item.content = std::min(data[i], kHighestContent);
    item.user_nibble_1 = data[i + 1] >> 4;
    item.user_nibble_2 = data[i + 1] & 0x0F;
    d.items.push_back(item);
  }
  return d;
}

std::optional<TComponentDescriptor> TComponentDescriptor::Parse(std::span<const uint8_t> data) {
  constexpr size_t kFixedSize = 6;
  // The six bytes are stream_content (only its low nibble is kept), component_type, component_tag
  // and the language. Every remaining byte belongs to the text.
  if (data.size() < kFixedSize) return std::nullopt;
  core::ByteReader r(data);
  TComponentDescriptor d;
  d.stream_content = r.u8() & 0x0F;
  d.component_type = r.u8();
  d.component_tag = r.u8();
  d.language = ReadLanguage(r);
  d.text = si::ReadDvbString(r, r.remaining(), d.language);
  return IfWhole(r, std::move(d));
}

std::optional<TParentalRatingDescriptor> TParentalRatingDescriptor::Parse(std::span<const uint8_t> data) {
  constexpr size_t kEntrySize = 4;
  core::ByteReader r(data);
  TParentalRatingDescriptor d;
  // Only whole 4-byte entries are read, a short tail is dropped, and the result is never nullopt.
  while (r.remaining() >= kEntrySize) {
    TParentalDescriptorItem item;
    item.country_code = ReadLanguage(r);
    item.rating = r.u8();
    d.items.push_back(std::move(item));
  }
  return d;
}

std::optional<TPrivateDataSpecifierDescriptor> TPrivateDataSpecifierDescriptor::Parse(
    std::span<const uint8_t> data) {
  core::ByteReader r(data);
  TPrivateDataSpecifierDescriptor d;
  d.private_data_specifier = r.u32be();
  return IfWhole(r, std::move(d));
}

std::optional<TPDCDescriptor> TPDCDescriptor::Parse(std::span<const uint8_t> data) {
  core::ByteReader r(data);
  TPDCDescriptor d;
  // The top four bits of the three bytes are dropped, so the label is the low 20 bits.
  d.programme_identification_label = r.u24be() & 0x0FFFFF;
  return IfWhole(r, std::move(d));
}

namespace {

template <class T>
TDVBDescriptor ParseAs(const TDescriptor& raw) {
  if (auto d = T::Parse(raw.data)) return std::move(*d);
  // A failed parse keeps the tag and the payload length, cast to eight bits.
  return TBaseDescriptor{raw.descriptor_tag, static_cast<uint8_t>(raw.data.size())};
}

}  // namespace

TDVBDescriptor ParseDVBDescriptor(const TDescriptor& raw) {
  switch (raw.descriptor_tag) {
    case kLinkageDescriptorTag: return ParseAs<TLinkageDescriptor>(raw);
    case kShortEventDescriptorTag: return ParseAs<TShortEventDescriptor>(raw);
    case kExtendedEventDescriptorTag: return ParseAs<TExtendedEventDescriptor>(raw);
    case kComponentDescriptorTag: return ParseAs<TComponentDescriptor>(raw);
    case kContentDescriptorTag: return ParseAs<TContentDescriptor>(raw);
    case kParentalRatingDescriptorTag: return ParseAs<TParentalRatingDescriptor>(raw);
    case kPrivateDataSpecifierDescriptorTag: return ParseAs<TPrivateDataSpecifierDescriptor>(raw);
    case kPDCDescriptorTag: return ParseAs<TPDCDescriptor>(raw);
    // Tags without a parser get the same record of tag and length as a failed parse.
    default: return TBaseDescriptor{raw.descriptor_tag, static_cast<uint8_t>(raw.data.size())};
  }
}

namespace {

// (stream_content, component_type) → text, EN 300 468 table 26 as the
// programme guide shows it; most texts stand for two types (the 25 Hz and
// the 30 Hz variant, or the normal and the hard-of-hearing subtitles).
struct ComponentName {
  uint8_t stream_content;
  uint8_t type;
  uint8_t otherType;
  std::string_view text;
};

// The table is searched linearly. A row matches when component_type equals type or otherType, so a
// row whose two values are equal stands for a single type.
constexpr std::array kComponentNames = {
    ComponentName{1, 0x01, 0x05, "[4:3]"},
    ComponentName{1, 0x02, 0x06, "[16:9] [Pan]"},
    ComponentName{1, 0x03, 0x07, "[16:9]"},
    ComponentName{1, 0x04, 0x04, "Video, > 16:9, 25 Hz"},
    ComponentName{1, 0x08, 0x08, "[>16:9]"},
    ComponentName{1, 0x09, 0x0D, "[4:3] [HD]"},
    ComponentName{1, 0x0A, 0x0E, "[16:9] [HD] [Pan]"},
    ComponentName{1, 0x0B, 0x0F, "[16:9] [HD]"},
    ComponentName{1, 0x0C, 0x10, "[>16:9] [HD]"},
    ComponentName{2, 0x01, 0x01, "[mono]"},
    ComponentName{2, 0x02, 0x02, "[dual mono]"},
    ComponentName{2, 0x03, 0x03, "[stereo]"},
    ComponentName{2, 0x04, 0x04, "[multi-lingual]"},
    ComponentName{2, 0x05, 0x05, "[surround sound]"},
    ComponentName{2, 0x40, 0x40, "[Audio visually impaired]"},
    ComponentName{2, 0x41, 0x41, "[Audio hard of hearing]"},
    ComponentName{2, 0x42, 0x42, "[Supplementary audio]"},
    ComponentName{3, 0x01, 0x01, "[Teletext subtitles]"},
    ComponentName{3, 0x02, 0x02, "[associated Teletext]"},
    ComponentName{3, 0x03, 0x03, "[VBI data]"},
    ComponentName{3, 0x10, 0x20, "[DVB subtitles]"},
    ComponentName{3, 0x11, 0x21, "[DVB subtitles] [4:3]"},
    ComponentName{3, 0x12, 0x22, "[DVB subtitles] [16:9]"},
    ComponentName{3, 0x13, 0x23, "[DVB subtitles] [2.21:1]"},
    ComponentName{5, 0x01, 0x05, "[4:3] [H.264] [SD]"},
    ComponentName{5, 0x03, 0x07, "[16:9] [H.264] [SD]"},
    ComponentName{5, 0x04, 0x08, "[>16:9] [H.264] [SD]"},
    ComponentName{5, 0x0B, 0x0F, "[16:9] [H.264] [HD]"},
    ComponentName{5, 0x0C, 0x10, "[>16:9] [H.264] [HD]"},
    ComponentName{6, 0x01, 0x01, "[AAC] [mono]"},
    ComponentName{6, 0x03, 0x03, "[AAC] [stereo]"},
    ComponentName{6, 0x05, 0x05, "[AAC] [surround]"},
    ComponentName{6, 0x40, 0x40, "[AAC visually impaired]"},
    ComponentName{6, 0x41, 0x41, "[AAC hard of hearing]"},
    ComponentName{6, 0x42, 0x42, "[AAC supplementary]"},
    ComponentName{6, 0x43, 0x43, "[AAC v2] [stereo]"},
    ComponentName{6, 0x44, 0x44, "[AAC v2 visually impaired]"},
    ComponentName{6, 0x45, 0x45, "[AAC v2 hard of hearing]"},
    ComponentName{6, 0x46, 0x46, "[AAC v2 supplementary audio]"},
};

// AC-3 and DTS components name the codec only, by the top bit of the type.
constexpr uint8_t kStreamContentAC3 = 4;
constexpr uint8_t kStreamContentDTS = 7;
// The top bit of component_type picks E-AC-3 over AC-3, and for DTS it gives no text.
constexpr uint8_t kEnhancedTypeBit = 0x80;
// The user-defined range 0xB0 to 0xFE counts only for the stream_content values that
// HasUserDefinedTypes accepts.
constexpr uint8_t kFirstUserDefinedType = 0xB0;
constexpr uint8_t kLastUserDefinedType = 0xFE;
constexpr uint8_t kHighestAgeRating = 0x0F;
// A rating from 1 to 15 is shown as that value plus 3, so 0x01 gives 4 and 0x0F gives 18.
constexpr int kAgeOffset = 3;

bool HasUserDefinedTypes(uint8_t streamContent) {
  return streamContent == 1 || streamContent == 2 || streamContent == 3 || streamContent == 5 ||
         streamContent == 6;
}

}  // namespace

// AC-3 and DTS are decided first, then the table, then the user-defined range, and anything else
// gives an empty view. For example, (1, 0x06) gives "[16:9] [Pan]", (3, 0xB2) gives "user defined"
// and (4, 0x85) gives "[eAC-3]".
std::string_view ComponentText(uint8_t stream_content, uint8_t component_type) {
  const bool enhanced = (component_type & kEnhancedTypeBit) != 0;
  if (stream_content == kStreamContentAC3) return enhanced ? "[eAC-3]" : "[AC-3]";
  if (stream_content == kStreamContentDTS) return enhanced ? std::string_view{} : "[DTS]";
  for (const auto& c : kComponentNames)
    if (c.stream_content == stream_content && (component_type == c.type || component_type == c.otherType))
      return c.text;
  if (HasUserDefinedTypes(stream_content) && component_type >= kFirstUserDefinedType &&
      component_type <= kLastUserDefinedType)
    return "user defined";
  return {};
}

// A rating of 0 is undefined, 1 to 15 is an age, and 16 to 255 is defined by the broadcaster; 0x0C
// gives "15".
std::string RatingText(uint8_t rating) {
  if (rating == 0) return "undefined";
  if (rating <= kHighestAgeRating) return std::to_string(rating + kAgeOffset);
  return "defined by broadcaster";
}

}  // namespace vantoro::ts
