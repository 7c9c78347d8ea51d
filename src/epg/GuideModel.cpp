#include "epg/GuideModel.h"

#include "channels/ChannelList.h"
#include "channels/ChannelTree.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGText.h"
#include "si/CharUtils.h"

namespace vantoro::epg {

namespace {

constexpr std::string_view kCaptions[kGuideColumnCount] = {"Channel", "Date", "Time", "Duration", "Title", "Event"};

bool AnyHolds(const TTextArray& texts, uint8_t charset, const std::string& upperSearch) {
  for (const TTextRec& r : texts.Entries())
    if (channels::UpperCaseText(si::StoredTextToUtf8(r.text, charset)).find(upperSearch) != std::string::npos)
      return true;
  return false;
}

bool TextsHold(const TEPGClass& e, const std::string& upperSearch) {
  return AnyHolds(e.titles, e.charset, upperSearch) || AnyHolds(e.shortTexts, e.charset, upperSearch) ||
         AnyHolds(e.descriptions, e.charset, upperSearch);
}

// The description's lines end in "\r\n"; the pane shows plain line ends.
std::string PlainLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

}  // namespace

std::string_view GuideColumnCaption(GuideColumn column) { return kCaptions[static_cast<size_t>(column)]; }

TGuideFilter ChannelGuide(const channels::TBaseChannel& channel) { return {&channel, 0, 0, {}}; }

TGuideFilter SearchGuide(std::string search, TDateTime now) {
  const TDateTime today = DateOf(now);
  return {nullptr, today, today + 1, std::move(search)};
}

TGuideModel::TGuideModel(const TEPGBuffer& store, const channels::TChannelList& list, std::string preferredLanguage)
    : store_(store), list_(list), language_(std::move(preferredLanguage)) {}

void TGuideModel::Refresh(const TGuideFilter& filter) {
  // Read first: a change while the rows are built leaves them stale, so the
  // next check builds them again rather than missing it.
  revision_ = store_.Revision();
  filter_ = filter;
  rows_.clear();
  const std::string search = channels::UpperCaseText(filter.search);
  if (filter.channel) {
    // A channel deleted from the list since the filter was made lists nothing.
    if (IsListed(filter.channel)) AddChannel(*filter.channel, search);
    return;
  }
  for (size_t i = 0; i < list_.Count(); ++i) AddChannel(*list_.ChannelAt(static_cast<int>(i)), search);
}

void TGuideModel::AddChannel(const channels::TBaseChannel& channel, const std::string& search) {
  const TDateTime to = filter_.to;
  // The store's range ends with the last event starting at or before to;
  // the table's excludes one starting right at to (tomorrow's first event).
  const TEPGBuffer::QueryFilter keep = [&](const TEPGClass& e) {
    return !(to > 0 && e.start >= to) && (search.empty() || TextsHold(e, search));
  };
  std::vector<TEPGEventPtr> events;
  store_.Query(channels::TChannelKey::Of(channel.Rec), filter_.from, to, events, keep);
  rows_.reserve(rows_.size() + events.size());
  for (auto& e : events) rows_.push_back(MakeRow(channel, std::move(e)));
}

TGuideRow TGuideModel::MakeRow(const channels::TBaseChannel& channel, TEPGEventPtr event) const {
  TGuideRow row{&channel, std::move(event), {}};
  const TEPGClass& e = *row.event;
  row.cells = {channel.Name(),        DateText(e.start), TimeText(e.start), DurationText(e.duration),
               Title(e, language_), ShortText(e, language_)};
  return row;
}

bool TGuideModel::IsStale() const { return !revision_ || *revision_ != store_.Revision(); }

std::optional<size_t> TGuideModel::RowOf(const TEPGClass& event) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    const TEPGClass& e = *rows_[i].event;
    if (e.eventId == event.eventId && !(e.key < event.key) && !(event.key < e.key)) return i;
  }
  return std::nullopt;
}

std::string TGuideModel::Details(const TEPGClass& e) const {
  std::string out = Title(e, language_) + "\n";
  // Without a description the description shows the short text itself.
  if (!e.descriptions.Empty())
    if (const std::string s = ShortText(e, language_); !s.empty()) out += s + "\n";
  out += DateText(e.start) + "  " + TimeText(e.start) + " - " + TimeText(e.End()) + "  (" +
         DurationText(e.duration) + ")\n";
  if (const std::string_view genre = DefaultGenreText(e.genre); !genre.empty()) out += std::string(genre) + "\n";
  if (const std::string d = PlainLines(Description(e, language_)); !d.empty()) out += "\n" + d;
  return out;
}

bool TGuideModel::IsListed(const channels::TBaseChannel* channel) const {
  for (size_t i = 0; i < list_.Count(); ++i)
    if (list_.ChannelAt(static_cast<int>(i)) == channel) return true;
  return false;
}

}  // namespace vantoro::epg
