#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "si/CharUtils.h"
#include "ts/DescriptorLoop.h"

// The DVB descriptors the programme guide reads (EN 300 468, 6.2), each from
// the descriptor_length bytes behind its tag and length as TDescriptorLoop
// hands them out. Every length inside a descriptor is checked against the
// descriptor: Parse answers nullopt for a descriptor shorter than its fixed
// fields or with an inner length that runs past its end. Texts are decoded to
// UTF-8 by the broadcast text decoder, with the descriptor's language.

namespace vantoro::ts {

inline constexpr uint8_t kLinkageDescriptorTag = 0x4A;
inline constexpr uint8_t kShortEventDescriptorTag = 0x4D;
inline constexpr uint8_t kExtendedEventDescriptorTag = 0x4E;
inline constexpr uint8_t kComponentDescriptorTag = 0x50;
inline constexpr uint8_t kContentDescriptorTag = 0x54;
inline constexpr uint8_t kParentalRatingDescriptorTag = 0x55;
inline constexpr uint8_t kPrivateDataSpecifierDescriptorTag = 0x5F;
inline constexpr uint8_t kPDCDescriptorTag = 0x69;

// Any descriptor without a class of its own: its tag and length only.
struct TBaseDescriptor {
  uint8_t descriptor_tag = 0;
  uint8_t descriptor_length = 0;
  size_t TotalSize() const { return size_t{descriptor_length} + 2; }
};

// 0x4A. For linkage_type 0x08 (mobile hand-over) the hand-over fields come
// before the private bytes.
struct TLinkageDescriptor {
  static constexpr uint8_t kMobileHandOver = 0x08;

  uint16_t transport_stream_id = 0;
  uint16_t original_network_id = 0;
  uint16_t service_id = 0;
  uint8_t linkage_type = 0;
  uint8_t hand_over_type = 0;       // linkage_type 0x08 only
  uint8_t origin_type = 0;          // linkage_type 0x08 only
  uint16_t network_id = 0;          // hand_over_type 1, 2 or 3
  uint16_t initial_service_id = 0;  // origin_type 0
  std::vector<uint8_t> private_data;

  static std::optional<TLinkageDescriptor> Parse(std::span<const uint8_t> data);
};

// 0x4D.
struct TShortEventDescriptor {
  std::string language;  // ISO 639-2, lower case, normalised
  si::DvbText event_name;
  si::DvbText text;

  static std::optional<TShortEventDescriptor> Parse(std::span<const uint8_t> data);
};

struct TExtendedEventDescriptorItem {
  si::DvbText item_description;  // decoded without a language
  si::DvbText item;
};

// 0x4E. A long description is sent as a numbered run of these; see
// JoinExtendedEvents.
struct TExtendedEventDescriptor {
  uint8_t descriptor_number = 0;
  uint8_t last_descriptor_number = 0;
  std::string language;
  std::vector<TExtendedEventDescriptorItem> items;
  si::DvbText text;

  static std::optional<TExtendedEventDescriptor> Parse(std::span<const uint8_t> data);
};

// The extended event descriptors of one event and one language, joined in
// the order they are sent: the items of all of them, and their texts.
struct TExtendedEventText {
  std::string language;
  std::vector<TExtendedEventDescriptorItem> items;
  std::string text;
};

// One text per language, in the order the languages first appear in the
// descriptor loop. Damaged descriptors are left out.
std::vector<TExtendedEventText> JoinExtendedEvents(std::span<const uint8_t> descriptorLoop);

// One 2-byte entry of a content descriptor.
struct TContentItem {
  // The two nibbles as one byte, the programme guide's genre: values from
  // 0xC0 up (no genre table defines them) are kept as 0xBF.
  uint8_t content = 0;
  uint8_t content_nibble_level_1 = 0;
  uint8_t content_nibble_level_2 = 0;
  uint8_t user_nibble_1 = 0;
  uint8_t user_nibble_2 = 0;
};

// 0x54. A trailing odd byte is ignored.
struct TContentDescriptor {
  std::vector<TContentItem> items;

  static std::optional<TContentDescriptor> Parse(std::span<const uint8_t> data);
};

// 0x50.
struct TComponentDescriptor {
  uint8_t stream_content = 0;  // the low 4 bits of the first byte
  uint8_t component_type = 0;
  uint8_t component_tag = 0;
  std::string language;
  si::DvbText text;

  static std::optional<TComponentDescriptor> Parse(std::span<const uint8_t> data);
};

struct TParentalDescriptorItem {
  std::string country_code;  // lower case, normalised
  uint8_t rating = 0;
};

// 0x55. A trailing partial entry is ignored.
struct TParentalRatingDescriptor {
  std::vector<TParentalDescriptorItem> items;

  static std::optional<TParentalRatingDescriptor> Parse(std::span<const uint8_t> data);
};

// 0x5F.
struct TPrivateDataSpecifierDescriptor {
  uint32_t private_data_specifier = 0;

  static std::optional<TPrivateDataSpecifierDescriptor> Parse(std::span<const uint8_t> data);
};

// 0x69.
struct TPDCDescriptor {
  uint32_t programme_identification_label = 0;  // 20 bits

  static std::optional<TPDCDescriptor> Parse(std::span<const uint8_t> data);
};

// A descriptor as the factory gives it: the class its tag names, or
// TBaseDescriptor for every other tag (the ATSC ones included) and for a
// descriptor of a known tag that fails to parse.
using TDVBDescriptor =
    std::variant<TBaseDescriptor, TLinkageDescriptor, TShortEventDescriptor, TExtendedEventDescriptor,
                 TComponentDescriptor, TContentDescriptor, TParentalRatingDescriptor,
                 TPrivateDataSpecifierDescriptor, TPDCDescriptor>;
TDVBDescriptor ParseDVBDescriptor(const TDescriptor& descriptor);

// Display texts for the programme guide.
// "[16:9] [HD]" and the like for (stream_content, component_type); "user
// defined" for types 0xB0–0xFE of contents 1, 2, 3, 5 and 6; empty for
// anything else.
std::string_view ComponentText(uint8_t stream_content, uint8_t component_type);
// "undefined" for 0, the minimum age (rating + 3) for 1–15, "defined by
// broadcaster" above.
std::string RatingText(uint8_t rating);

}  // namespace vantoro::ts
