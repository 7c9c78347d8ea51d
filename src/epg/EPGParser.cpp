/*
 * Turns DVB event information sections into guide events for the store. TBaseEPGParser keeps the
 * tuning and a paused flag under one mutex: SetTuning and Pause clear the subclass's state through
 * OnReset, and FeedPacket reaches Feed only while not paused. TEPGParser feeds packets to a
 * section parser registered for every EIT table id. In that parser, Admit skips sections already
 * seen under the same version, and Forget, on rejection, drops the table's record. Events go
 * through BuildDVBEvent to Deliver, and their linkage descriptors go to the portal when one
 * exists.
 */
#include "epg/EPGParser.h"

#include "core/Log.h"
#include "epg/DVBEventBuilder.h"
#include "epg/EPGBuffer.h"
#include "epg/PremierePortal.h"
#include "ts/DVBDescriptors.h"
#include "ts/BigEndian.h"
#include "ts/EventInformationSection.h"

namespace vantoro::epg {

namespace {

// What the guide parsers deliver is compared with a channel's EPG flag.
constexpr uint8_t kParserMask = 1;
// Bytes of an event information section up to and including the
// original_network_id.
constexpr size_t kEITHeaderBytes = 12;

}  // namespace

void TBaseEPGParser::SetTuning(const channels::TTuningRecord& record) {
  std::lock_guard lock(mutex_);
  paused_ = true;
  // OnReset runs before the new record is stored, so the old tuning's sections and version records
  // are gone before OnTuned runs.
  OnReset();
  tuning_ = record;
  OnTuned();
  paused_ = false;
}

void TBaseEPGParser::Pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
  OnReset();
}

bool TBaseEPGParser::FeedPacket(std::span<const uint8_t> packet) {
  std::lock_guard lock(mutex_);
  // paused_ starts true, so packets before the first SetTuning, or after Pause, are refused.
  if (paused_) return false;
  Feed(packet);
  return true;
}

void TBaseEPGParser::Deliver(const TEPGClass& event) {
  // A store that refuses an event (out of date, a channel that wants no
  // guide) costs the parser nothing; it goes on.
  store_.AddEvent(event, false, kParserMask);
}

TEPGParser::TEPGParser(TEPGBuffer& store, TPremierePortal* portal)
    : TBaseEPGParser(store), portal_(portal), sections_([this](const ts::TSITable& t) { OnSection(t); }) {
  for (unsigned id = ts::kEITPresentFollowingActual; id <= ts::kEITScheduleOtherLast; ++id)
    sections_.AddTable(ts::kEITPID, static_cast<uint8_t>(id));
  sections_.SetPreFilter([this](std::span<const uint8_t> s, uint16_t) { return Admit(s); });
  sections_.SetRejectHandler([this](std::span<const uint8_t> s, uint16_t) {
    Forget(s);
    core::AppLog().LogText(2, "TEPGParser", "ParseSI", "Bad CRC");
  });
}

void TEPGParser::OnReset() {
  sections_.Reset();
  versions_.clear();
}

void TEPGParser::OnTuned() {
  if (portal_) portal_->OnTuned(Tuning());
}

void TEPGParser::Feed(std::span<const uint8_t> packet) { sections_.PushPacket(packet); }

namespace {

std::optional<std::tuple<uint8_t, uint16_t, uint16_t, uint16_t, uint8_t, uint8_t>> HeaderOf(
    std::span<const uint8_t> s) {
  if (s.size() < kEITHeaderBytes) return std::nullopt;
  // EIT header positions: table_id in byte 0, service_id in bytes 3–4, version in bits 1–5 of byte
  // 5, section_number in byte 6, transport_stream_id in 8–9, original_network_id in 10–11.
  return std::tuple{s[0], ts::ReadU16BE(&s[3]), ts::ReadU16BE(&s[8]), ts::ReadU16BE(&s[10]), static_cast<uint8_t>((s[5] >> 1) & 0x1F),
                    s[6]};
}

}  // namespace

bool TEPGParser::Admit(std::span<const uint8_t> section) {
  const auto h = HeaderOf(section);
  if (!h) return false;
  const auto [tableId, sid, tsid, onid, version, number] = *h;
  // A new key gets version 0xFF, which no 5-bit version equals, so a table's first section always
  // passes.
  Received& r = versions_[{tableId, sid, tsid, onid}];
  // Example: a second copy of section 3 of version 7 is skipped; when version 8 arrives the bitset
  // is cleared and only the new section's number is set.
  if (r.version == version && r.sections.test(number)) return false;
  if (r.version != version) {
    r.version = version;
    r.sections.reset();
  }
  r.sections.set(number);
  return true;
}

void TEPGParser::Forget(std::span<const uint8_t> section) {
  if (const auto h = HeaderOf(section)) {
    const auto [tableId, sid, tsid, onid, version, number] = *h;
    // Erasing the key lets every section of that table pass Admit again.
    versions_.erase({tableId, sid, tsid, onid});
  }
}

void TEPGParser::OnSection(const ts::TSITable& table) {
  const auto* eit = table.SectionAs<ts::TEventInformationSection>();
  if (!eit) return;
  const channels::TChannelKey key{eit->service_id(), eit->transport_stream_id(), eit->original_network_id(),
                                  static_cast<uint8_t>(Tuning().TunerType + 1)};
  // Portal links are read from the present/following tables and this
  // multiplex's schedule.
  const bool portalLinks = portal_ && table.table_id() <= ts::kEITScheduleActualLast;
  for (const ts::TEvent& event : eit->Events()) {
    if (portalLinks) OfferPortalLinks(event, key);
    if (const auto e = BuildDVBEvent(event, key)) Deliver(*e);
  }
}

void TEPGParser::OfferPortalLinks(const ts::TEvent& event, const channels::TChannelKey& key) {
  if (event.start_time_undefined) return;
  ts::TDescriptorLoop loop = event.Descriptors();
  for (ts::TDescriptor raw; loop.Next(raw);) {
    if (raw.descriptor_tag != ts::kLinkageDescriptorTag) continue;
    if (const auto link = ts::TLinkageDescriptor::Parse(raw.data))
      portal_->AddLink(*link, event.start_time, event.duration, key);
  }
}

}  // namespace vantoro::epg
