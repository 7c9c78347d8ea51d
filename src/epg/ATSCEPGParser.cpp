#include "epg/ATSCEPGParser.h"

#include "channels/ChannelList.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGClass.h"
#include "ts/ATSCEventInformationSection.h"
#include "ts/BigEndian.h"
#include "ts/ExtendedTextSection.h"
#include "ts/MasterGuideSection.h"
#include "ts/SystemTimeSection.h"

namespace vantoro::epg {

namespace {

// Table types of the master guide table that name guide tables.
constexpr uint16_t kFirstEITType = 0x100;
constexpr uint16_t kLastEITType = 0x17F;
constexpr uint16_t kFirstETTType = 0x200;
constexpr uint16_t kLastETTType = 0x27F;
// Header bytes up to and including the section number.
constexpr size_t kLongHeaderBytes = 8;
// An ETT's ETM_id follows its protocol_version byte.
constexpr size_t kETMIdOffset = 9;

std::string Tagged(const si::TMultipleString& s) {
  std::string out;
  for (const auto& entry : s.strings()) out += (entry.language.empty() ? "" : "<" + entry.language + ">") + entry.text;
  return out;
}

}  // namespace

TATSCEPGParser::TATSCEPGParser(TEPGBuffer& store, const channels::TChannelList& channels, PIDRequest request)
    : TBaseEPGParser(store),
      channels_(channels),
      request_(std::move(request)),
      sections_([this](const ts::TSITable& t) { OnSection(t); }),
      gpsUtcOffset_(ts::kGPSUTCOffsetSince2017) {
  sections_.AddTable(ts::kPSIPBasePID, ts::kMGTTableId);
  sections_.AddTable(ts::kPSIPBasePID, ts::kSTTTableId);
  sections_.SetPreFilter([this](std::span<const uint8_t> s, uint16_t pid) { return Admit(s, pid); });
}

void TATSCEPGParser::OnReset() {
  for (const auto& [pid, table] : announced_) {
    sections_.RemoveTable(pid, table.table_id);
    if (request_) request_(pid, false);
  }
  announced_.clear();
  eits_.clear();
  etts_.clear();
  waiting_.clear();
  mgtVersion_ = 0xFF;
  sections_.Reset();
}

void TATSCEPGParser::Feed(std::span<const uint8_t> packet) { sections_.PushPacket(packet); }

bool TATSCEPGParser::Admit(std::span<const uint8_t> s, uint16_t pid) {
  if (s.size() < kLongHeaderBytes) return false;
  const uint8_t tableId = s[0];
  const uint8_t version = (s[5] >> 1) & 0x1F;
  if (tableId == ts::kMGTTableId) return version != mgtVersion_;
  if (tableId == ts::kATSCEITTableId) {
    Received& r = eits_[{pid, ts::ReadU16BE(&s[3])}];
    const uint8_t number = s[6];
    if (r.version == version && r.sections.test(number)) return false;
    if (r.version != version) {
      r.version = version;
      r.sections.reset();
    }
    r.sections.set(number);
    return true;
  }
  if (tableId == ts::kETTTableId) {
    if (s.size() < kETMIdOffset + 4) return false;
    const uint32_t etmId = ts::ReadU32BE(&s[kETMIdOffset]);
    if ((etmId & 0x03) != 0x02) return false;  // channel texts are not event texts
    auto [it, fresh] = etts_.try_emplace({pid, etmId}, version);
    if (!fresh && it->second == version) return false;
    it->second = version;
    return true;
  }
  return true;
}

void TATSCEPGParser::OnSection(const ts::TSITable& table) {
  if (const auto* mgt = table.SectionAs<ts::TMasterGuideSection>()) OnMGT(*mgt);
  if (const auto* stt = table.SectionAs<ts::TSystemTimeSection>()) gpsUtcOffset_ = stt->GPS_UTC_offset();
  if (const auto* eit = table.SectionAs<ts::TATSCEventInformationSection>()) OnEIT(*eit);
  if (const auto* ett = table.SectionAs<ts::TExtendedTextSection>()) OnETT(*ett);
}

void TATSCEPGParser::OnMGT(const ts::TMasterGuideSection& mgt) {
  mgtVersion_ = mgt.version_number();
  std::set<uint16_t> listed;
  for (const ts::TATSCTable& t : mgt.Tables()) {
    const bool eit = t.table_type >= kFirstEITType && t.table_type <= kLastEITType;
    const bool ett = t.table_type >= kFirstETTType && t.table_type <= kLastETTType;
    if (!eit && !ett) continue;
    const uint16_t pid = t.table_type_PID;
    listed.insert(pid);
    auto [it, fresh] = announced_.try_emplace(pid, Announced{eit ? ts::kATSCEITTableId : ts::kETTTableId, 0xFF});
    if (fresh) {
      sections_.AddTable(pid, it->second.table_id);
      if (request_) request_(pid, true);
    } else if (it->second.version != t.table_type_version_number) {
      // A new version of the table: its sections are read again.
      std::erase_if(eits_, [pid](const auto& e) { return e.first.first == pid; });
      std::erase_if(etts_, [pid](const auto& e) { return e.first.first == pid; });
    }
    it->second.version = t.table_type_version_number;
  }
  for (auto it = announced_.begin(); it != announced_.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    sections_.RemoveTable(it->first, it->second.table_id);
    if (request_) request_(it->first, false);
    it = announced_.erase(it);
  }
}

std::optional<TATSCEPGParser::Channel> TATSCEPGParser::Resolve(uint16_t sourceId) const {
  const channels::TBaseChannel* c = channels_.FindByNetwork(Tuning().TunerType, Tuning().StreamID, sourceId);
  if (!c) return std::nullopt;
  return Channel{c->Rec.SID, c->Rec.StreamID};
}

channels::TChannelKey TATSCEPGParser::KeyOf(const Channel& c, uint16_t sourceId) const {
  return {c.sid, c.tid, sourceId, static_cast<uint8_t>(Tuning().TunerType + 1)};
}

void TATSCEPGParser::OnEIT(const ts::TATSCEventInformationSection& eit) {
  const auto channel = Resolve(eit.source_id());
  if (!channel) return;  // a source no channel of the list carries
  for (const ts::TATSCEvent& event : eit.Events()) {
    TEPGClass e;
    e.key = KeyOf(*channel, eit.source_id());
    e.charset = kCharsetUtf8;
    e.genre = kGenreATSC;
    e.eventId = event.event_id;
    e.start = kUnixEpoch + static_cast<double>(event.StartUTC(gpsUtcOffset_).time_since_epoch().count()) / 86400.0;
    e.duration = static_cast<double>(event.Duration().count()) / 86400.0;
    for (const auto& title : event.title.strings()) e.titles.Set(title.language, title.text);
    if (e.titles.Empty()) continue;
    const uint32_t waitingKey = uint32_t{eit.source_id()} << 16 | event.event_id;
    if (const auto text = waiting_.find(waitingKey); text != waiting_.end()) {
      e.descriptions = TTextArray::FromTagged(text->second);
      waiting_.erase(text);
    }
    Deliver(e);
  }
}

void TATSCEPGParser::OnETT(const ts::TExtendedTextSection& ett) {
  if (!ett.IsEventText()) return;
  const auto channel = Resolve(ett.source_id());
  if (!channel) return;
  const std::string text = Tagged(ett.ExtendedText());
  if (text.empty()) return;
  if (!Store().SetDescriptionsByID(KeyOf(*channel, ett.source_id()), ett.event_id(), text))
    waiting_[uint32_t{ett.source_id()} << 16 | ett.event_id()] = text;
}

}  // namespace vantoro::epg
