#include "epg/DVBEventBuilder.h"

#include <algorithm>

#include "core/Text.h"
#include "ts/DVBDescriptors.h"

namespace vantoro::epg {

namespace {

// PDC labels that name no programme.
constexpr uint32_t kNoPIL[] = {0, 0x7F3F, 0x7F7F, 0x7FBF, 0x7FFF, 0xFFFFF};
constexpr uint8_t kMinRating = 1;
constexpr uint8_t kMaxRating = 15;
// Where a leading subtitle may end.
constexpr size_t kFolgeReach = 12;
constexpr size_t kRepeatReach = 50;
constexpr size_t kSentenceMin = 10;
constexpr size_t kSentenceMax = 40;
constexpr std::string_view kInhalt = "  Inhalt: ";

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Replaces until none is left ("\r\r\r" becomes one "\n").
std::string FoldAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

std::string Trimmed(std::string_view s) { return std::string(core::Trim(s)); }

template <size_t N>
std::array<char, N> Code(std::string_view s) {
  std::array<char, N> out{};
  for (size_t i = 0; i < N && i < s.size(); ++i) out[i] = s[i];
  return out;
}

// The position of `what` when it begins before `reach`.
std::optional<size_t> Within(std::string_view d, std::string_view what, size_t reach) {
  const size_t at = d.find(what);
  if (at == std::string_view::npos || at >= reach) return std::nullopt;
  return at;
}

struct Split {
  size_t at;
  size_t length;
};

// Cuts the description at the separator: the text before becomes the short text.
void Apply(TEPGClass& e, const std::string& language, const std::string& d, Split s) {
  e.shortTexts.Set(language, Trimmed(std::string_view(d).substr(0, s.at)));
  e.descriptions.Set(language, Trimmed(std::string_view(d).substr(s.at + s.length)));
}

}  // namespace

std::string FinishDescription(std::string text) {
  text = FoldAll(std::move(text), "\r\r", "\n");
  text = FoldAll(std::move(text), "\n\n", "\n");
  text = ReplaceAll(std::move(text), "\n", "\r\n");
  return Trimmed(text);
}

void SplitSubtitle(TEPGClass& e) {
  if (e.shortTexts.Empty() && e.descriptions.Count() == 1) {
    const std::string language = e.descriptions.Entries().front().language;
    const std::string d = e.descriptions.Entries().front().text;
    std::optional<Split> split;
    if (d.starts_with("Folge ")) {
      if (auto at = Within(d, ". ", kFolgeReach))
        split = Split{*at, 2};
      else if (auto nl = Within(d, "\n", kFolgeReach))
        split = Split{*nl, 1};
      else if (auto colon = Within(d, ":", kFolgeReach))
        split = Split{*colon, 1};
    } else if (const size_t at = d.find(kInhalt); at != std::string::npos) {
      split = Split{at, kInhalt.size()};
    }
    if (split) Apply(e, language, d, *split);
    if (e.shortTexts.Empty()) {
      const std::string& rest = e.descriptions.Entries().front().text;
      std::optional<Split> sentence;
      if (rest.starts_with("Wiederholung vo")) {
        if (auto at = Within(rest, ". ", kRepeatReach))
          sentence = Split{*at, 2};
        else if (auto nl = Within(rest, "\n", kRepeatReach))
          sentence = Split{*nl, 1};
      } else {
        const size_t dot = rest.find(". ");
        const size_t nl = rest.find('\n');
        Split s{dot, 2};
        if (nl != std::string::npos && (dot == std::string::npos || nl < dot || dot > kSentenceMax)) s = Split{nl, 1};
        if (s.at != std::string::npos && s.at >= kSentenceMin && s.at <= kSentenceMax) sentence = s;
      }
      if (sentence) Apply(e, language, rest, *sentence);
    }
    if (e.shortTexts.Count() == 1) {
      const TTextRec& only = e.shortTexts.Entries().front();
      std::string text = only.text;
      std::replace(text.begin(), text.end(), '\r', ' ');
      std::replace(text.begin(), text.end(), '\n', ' ');
      e.shortTexts.Set(only.language, Trimmed(text));
    }
  }
  if (e.shortTexts.Count() == 1 && e.shortTexts.Entries().front().text == " ") e.shortTexts.Clear();
}

std::optional<TEPGClass> BuildDVBEvent(const ts::TEvent& event, const channels::TChannelKey& key) {
  if (event.start_time_undefined) return std::nullopt;
  TEPGClass e;
  e.key = key;
  e.charset = kCharsetUtf8;
  e.eventId = event.event_id;
  e.start = kUnixEpoch + static_cast<double>(event.start_time.time_since_epoch().count()) / 86400.0;
  e.duration = static_cast<double>(event.duration.count()) / 86400.0;

  ts::TDescriptorLoop loop(event.descriptors);
  bool genreSet = false;
  for (ts::TDescriptor d; loop.Next(d);) {
    switch (d.descriptor_tag) {
      case ts::kShortEventDescriptorTag:
        if (const auto s = ts::TShortEventDescriptor::Parse(d.data); s && !s->event_name.text.empty()) {
          e.titles.Set(s->language, Trimmed(ReplaceAll(s->event_name.text, "\n", " - ")));
          if (!s->text.text.empty()) {
            // A text that repeats the name marks "no short text" (and keeps
            // the subtitle split away from the description).
            e.shortTexts.Set(s->language,
                             s->text.text == s->event_name.text ? std::string(" ") : ReplaceAll(s->text.text, "\n", " "));
          }
        }
        break;
      case ts::kComponentDescriptorTag:
        if (const auto c = ts::TComponentDescriptor::Parse(d.data))
          e.components.push_back({c->stream_content, c->component_type, c->component_tag, Code<3>(c->language), c->text.text});
        break;
      case ts::kContentDescriptorTag:
        if (const auto c = ts::TContentDescriptor::Parse(d.data); c && !c->items.empty() && !genreSet) {
          e.genre = c->items.front().content;
          genreSet = true;
        }
        break;
      case ts::kParentalRatingDescriptorTag:
        if (const auto r = ts::TParentalRatingDescriptor::Parse(d.data))
          for (const auto& item : r->items)
            if (item.rating >= kMinRating && item.rating <= kMaxRating)
              e.ratings.push_back({item.rating, Code<3>(item.country_code)});
        break;
      case ts::kPDCDescriptorTag:
        if (const auto p = ts::TPDCDescriptor::Parse(d.data)) {
          const uint32_t pil = p->programme_identification_label;
          e.PIL = std::find(std::begin(kNoPIL), std::end(kNoPIL), pil) != std::end(kNoPIL) ? 0 : pil;
        }
        break;
      default:
        break;
    }
  }
  if (e.titles.Empty()) return std::nullopt;
  // Every item of every descriptor of a language is kept (the item lists of
  // a language's later descriptors continue its first one).
  for (const ts::TExtendedEventText& x : ts::JoinExtendedEvents(event.descriptors)) {
    std::string text = x.text;
    for (const auto& item : x.items) text += "\r\n" + item.item_description.text + ": " + item.item.text;
    e.descriptions.Set(x.language, FinishDescription(std::move(text)));
  }
  SplitSubtitle(e);
  return e;
}

}  // namespace vantoro::epg
