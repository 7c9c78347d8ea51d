/*
 * Walks parsed guide-table sections and their descriptors, adding every byte of each field they
 * expose into a volatile checksum so that sanitizers see each access and the reads cannot be
 * optimised away. TouchSection picks the table type by dynamic_cast and sends each entry's
 * descriptor loop through TouchDescriptors. That function traps unless the loop lies inside the
 * section's bytes and each descriptor lies inside its loop. Each descriptor is then parsed, and
 * every text or list of the recognised kinds is touched.
 */
#pragma once

#include <span>
#include <string>
#include <variant>

#include "ts/ATSCEventInformationSection.h"
#include "ts/DVBDescriptors.h"
#include "ts/EventInformationSection.h"
#include "ts/ExtendedTextSection.h"
#include "ts/MasterGuideSection.h"
#include "ts/SystemTimeSection.h"
#include "ts/VirtualChannelSection.h"

// Reads every field of the guide tables and their descriptors, so the
// sanitizers see each byte the parsers hand out, and traps when a part the
// parser hands out lies outside the bytes it was given.

namespace vantoro::fuzz {

// Volatile so that every add is a real store the optimiser must keep; inline gives one shared
// instance across the translation units that include this header.
inline volatile uint32_t g_siSink;

inline void Touch(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  // The sum may wrap; only the reads matter, not the value.
  for (uint8_t b : bytes) sum += b;
  g_siSink = g_siSink + sum;
}

inline void Touch(const std::string& text) {
  Touch({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

inline void Touch(const si::TMultipleString& ms) {
  for (size_t i = 0; i <= ms.Count(); ++i) {
    const auto [language, text] = ms.Item(i);
    Touch(language);
    Touch(text);
  }
}

// part must lie inside whole.
inline void CheckInside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  // An empty span reads nothing and its pointer need not point into whole, so it is not compared.
  if (part.empty()) return;
  // Both ends of part are checked against both ends of whole; __builtin_trap aborts the run so
  // that the fuzzer keeps the input.
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) __builtin_trap();
}

inline void TouchDescriptor(const ts::TDescriptor& raw) {
  const auto d = ts::ParseDVBDescriptor(raw);
  // Each alternative of the variant is handled in its own if constexpr branch; alternatives not
  // named here are ignored.
  std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ts::TLinkageDescriptor>) {
          Touch(v.private_data);
        } else if constexpr (std::is_same_v<T, ts::TShortEventDescriptor>) {
          Touch(v.language);
          Touch(v.event_name.text);
          Touch(v.text.text);
        } else if constexpr (std::is_same_v<T, ts::TExtendedEventDescriptor>) {
          for (const auto& item : v.items) {
            Touch(item.item_description.text);
            Touch(item.item.text);
          }
          Touch(v.text.text);
        } else if constexpr (std::is_same_v<T, ts::TComponentDescriptor>) {
          Touch(v.text.text);
          g_siSink = g_siSink + ts::ComponentText(v.stream_content, v.component_type).size();
        } else if constexpr (std::is_same_v<T, ts::TContentDescriptor>) {
          for (const auto& item : v.items) g_siSink = g_siSink + item.content;
        } else if constexpr (std::is_same_v<T, ts::TParentalRatingDescriptor>) {
          for (const auto& item : v.items) Touch(item.country_code + ts::RatingText(item.rating));
        } else if constexpr (std::is_same_v<T, ts::TBaseDescriptor>) {
          g_siSink = g_siSink + v.TotalSize();
        }
      },
      d);
}

inline void TouchDescriptors(std::span<const uint8_t> loop, std::span<const uint8_t> within) {
  // Checking the loop against the section and then each descriptor against the loop places every
  // descriptor within the section's bytes.
  CheckInside(loop, within);
  ts::TDescriptorLoop l(loop);
  for (ts::TDescriptor d; l.Next(d);) {
    CheckInside(d.data, loop);
    TouchDescriptor(d);
  }
  // The same loop is also read through the joiner of extended event descriptors, and its texts and
  // item texts are touched.
  for (const auto& text : ts::JoinExtendedEvents(loop)) {
    Touch(text.text);
    for (const auto& item : text.items) Touch(item.item.text);
  }
}

// Every entry of whatever table the section is.
inline void TouchSection(const ts::TBaseSection& s) {
  const auto bytes = s.Bytes();
  // Only the first matching type is walked; a section of any other type is left untouched.
  if (const auto* eit = dynamic_cast<const ts::TEventInformationSection*>(&s)) {
    for (const auto& e : eit->Events()) {
      g_siSink = g_siSink + static_cast<uint32_t>(e.start_time.time_since_epoch().count() + e.duration.count());
      TouchDescriptors(e.descriptors, bytes);
    }
  } else if (const auto* mgt = dynamic_cast<const ts::TMasterGuideSection*>(&s)) {
    for (const auto& t : mgt->Tables()) TouchDescriptors(t.descriptors, bytes);
    TouchDescriptors(mgt->descriptors(), bytes);
  } else if (const auto* vct = dynamic_cast<const ts::TVirtualChannelSection*>(&s)) {
    for (const auto& c : vct->Channels()) {
      Touch(c.short_name);
      TouchDescriptors(c.descriptors, bytes);
    }
    TouchDescriptors(vct->additional_descriptors(), bytes);
  } else if (const auto* aeit = dynamic_cast<const ts::TATSCEventInformationSection*>(&s)) {
    for (const auto& e : aeit->Events()) {
      Touch(e.title);
      g_siSink = g_siSink + static_cast<uint32_t>(e.StartUTC(18).time_since_epoch().count());
      TouchDescriptors(e.descriptors, bytes);
    }
  } else if (const auto* ett = dynamic_cast<const ts::TExtendedTextSection*>(&s)) {
    Touch(ett->ExtendedText());
  } else if (const auto* stt = dynamic_cast<const ts::TSystemTimeSection*>(&s)) {
    TouchDescriptors(stt->descriptors(), bytes);
  }
}

}  // namespace vantoro::fuzz
