/*
 * Tests TGuideModel, which turns the events of a TEPGBuffer for the channels of a TChannelList
 * into rows of display cells and tracks whether the store changed since its last Refresh. The
 * fixture fixes a manual clock at 11:00 UTC and sets a one-hour UTC offset, so local time is 12:00
 * on 10 March 2024. It then stores events for two of the three channels, including one carried
 * over from the previous night and one on the next day. Each test builds a model, calls Refresh
 * with a ChannelGuide or SearchGuide filter, and reads Rows, Filter, Details, IsStale, RowOf or
 * IsListed.
 */
#include "epg/GuideModel.h"

#include <gtest/gtest.h>

#include "EPGTestEvents.h"
#include "channels/ChannelList.h"
#include "channels/ChannelTestData.h"
#include "core/Clock.h"
#include "epg/EPGBuffer.h"
#include "epg/EPGText.h"

namespace {

using namespace vantoro;
using namespace vantoro::epg;
using test::Day;
using test::MakeEvent;
using test::ServiceKey;

// One hour expressed in TDateTime units; it becomes the store's UTC offset.
constexpr double kCET = 60 * kOneMinute;

// A field is only set when its argument is non-empty, so passing "" leaves the event without a
// German entry rather than storing an empty text.
TEPGClass With(TEPGClass e, const std::string& shortText, const std::string& description) {
  if (!shortText.empty()) e.shortTexts.Set("deu", shortText);
  if (!description.empty()) e.descriptions.Set("deu", description);
  return e;
}

// Two channels with a guide and one without, on 10 March 2024 at 12:00 CET.
class GuideModelTest : public ::testing::Test {
 protected:
  // 11:00 UTC, which is 12:00 local once SetUp applies kCET.
  core::ManualClock clock{test::UtcInstant(2024, 3, 10, 11)};
  // Members are initialised in declaration order, so the clock exists before the store takes its
  // wall clock, and the list exists before the channels are added to it.
  TEPGBuffer store{TEPGBufferPorts{&clock.wall(), nullptr, {}}};
  channels::TChannelList list;
  // The channels from records 1 and 2 receive the events keyed ServiceKey(1) and ServiceKey(2) in
  // SetUp, while the channel from record 3 gets none.
  channels::TBaseChannel* zdf = list.AddChannel(test::Channel(test::SatRecord(1), "ZDF"));
  channels::TBaseChannel* ard = list.AddChannel(test::Channel(test::SatRecord(2), "Das Erste"));
  channels::TBaseChannel* radio = list.AddChannel(test::Channel(test::SatRecord(3), "Bayern 3"));

  void SetUp() override {
    // The offset is set first, so LocalNow in the tests gives 12:00 local on 10 March.
    store.SetUTCOffset(kCET);
    const auto zdfKey = ServiceKey(1), ardKey = ServiceKey(2);
    // Starts at 23:30 on 9 March and runs for 60 minutes into 10 March, so a search of today still
    // finds it.
    Add(MakeEvent(1, EncodeDateTime(2024, 3, 9, 23, 30), 60, "Nachtcafé", zdfKey));
    Add(With(MakeEvent(2, Day(19), 30, "heute", zdfKey), "Nachrichten", "Aktuelles aus aller Welt"));
    Add(MakeEvent(3, Day(19, 30), 15, "Wetter", zdfKey));
    // The upper-case umlaut in the description lets a lower-case search check case folding beyond
    // ASCII.
    Add(With(MakeEvent(4, Day(23, 30), 90, "Tatort", zdfKey), "", "Kommissar ÄRGER ermittelt"));
    // Starts at midnight on 11 March, so a search of today leaves it out although its title
    // contains "heute".
    Add(MakeEvent(5, EncodeDateTime(2024, 3, 11, 0, 0), 30, "heute journal", zdfKey));
    Add(With(MakeEvent(10, Day(20), 15, "Tagesschau", ardKey), "", "Die Nachrichten des Tages"));
    TEPGClass tatort = With(MakeEvent(11, Day(20, 15), 90, "Tatort", ardKey), "Borowski", "Ein Fall in Kiel");
    // A second-language title, so a search can match text in a language other than the model's.
    tatort.titles.Set("eng", "Crime Scene");
    Add(tatort);
    // A text from an old file in code page 1252: "Ödland" (Ö = 0xD6).
    TEPGClass old = MakeEvent(12, Day(22), 60, "Reportage", ardKey);
    // Charset 0 keeps the description as single-byte code-page text, which a search must convert
    // before it can match.
    old.charset = 0;
    old.descriptions.Set("deu", "\xD6" "dland");
    Add(old);
  }

  // On failure, ASSERT_EQ in a void helper only returns from this helper, not from SetUp. The
  // event's title is added to the message.
  void Add(const TEPGClass& e) { ASSERT_EQ(store.AddEvent(e, true, 1), EPGAddResult::Added) << Title(e, ""); }

  // "channel/title" of each row.
  static std::vector<std::string> Listed(const TGuideModel& m) {
    std::vector<std::string> out;
    for (const auto& r : m.Rows()) out.push_back(r.Text(GuideColumn::Channel) + "/" + r.Text(GuideColumn::Title));
    return out;
  }
};

TEST_F(GuideModelTest, FiltersSelectTheRows) {
  // Local noon on 10 March; SearchGuide uses it to limit a search to that day.
  const TDateTime now = store.LocalNow();
  struct Case {
    const char* name;
    TGuideFilter filter;
    std::vector<std::string> rows;
  };
  // Each case name states the rule it checks. "now + 3" moves the empty search to a later day that
  // has no events.
  const Case cases[] = {
      {"a channel: all its stored events",
       ChannelGuide(*zdf),
       {"ZDF/Nachtcafé", "ZDF/heute", "ZDF/Wetter", "ZDF/Tatort", "ZDF/heute journal"}},
      {"another channel", ChannelGuide(*ard), {"Das Erste/Tagesschau", "Das Erste/Tatort", "Das Erste/Reportage"}},
      {"a channel without a guide", ChannelGuide(*radio), {}},
      {"no channel, no range: everything in list order",
       {},
       {"ZDF/Nachtcafé", "ZDF/heute", "ZDF/Wetter", "ZDF/Tatort", "ZDF/heute journal", "Das Erste/Tagesschau",
        "Das Erste/Tatort", "Das Erste/Reportage"}},
      {"a search lists channels in list order, not by time",
       SearchGuide("tatort", now),
       {"ZDF/Tatort", "Das Erste/Tatort"}},
      {"short texts and descriptions are searched", SearchGuide("NACHRICHTEN", now), {"ZDF/heute", "Das Erste/Tagesschau"}},
      {"today only: tomorrow's first event is left out", SearchGuide("heute", now), {"ZDF/heute"}},
      {"an event running since yesterday is today's", SearchGuide("nachtcaf", now), {"ZDF/Nachtcafé"}},
      {"case ignored beyond ASCII", SearchGuide("ärger", now), {"ZDF/Tatort"}},
      {"every language is searched", SearchGuide("crime scene", now), {"Das Erste/Tatort"}},
      {"texts in a code page are searched as text", SearchGuide("ödland", now), {"Das Erste/Reportage"}},
      {"no match", SearchGuide("Sportschau", now), {}},
      {"an empty search lists all of today",
       SearchGuide("", now),
       {"ZDF/Nachtcafé", "ZDF/heute", "ZDF/Wetter", "ZDF/Tatort", "Das Erste/Tagesschau", "Das Erste/Tatort",
        "Das Erste/Reportage"}},
      {"the search of a day without events", SearchGuide("", now + 3), {}},
  };
  // One model is reused for all cases, so each Refresh must replace the previous rows completely,
  // and Filter must return exactly the filter that was passed in.
  TGuideModel model(store, list, "deu");
  for (const Case& c : cases) {
    model.Refresh(c.filter);
    EXPECT_EQ(Listed(model), c.rows) << c.name;
    EXPECT_EQ(model.Filter(), c.filter) << c.name;
  }
}

// Only the title follows the model's language, with "fra" falling back to German. The short text
// stays "Borowski" because only a German one exists.
TEST_F(GuideModelTest, ColumnsInThePreferredLanguage) {
  struct Case {
    const char* language;
    std::array<std::string, kGuideColumnCount> cells;
  };
  const Case cases[] = {
      {"deu", {"Das Erste", "10.03.2024", "20:15", "1:30", "Tatort", "Borowski"}},
      {"eng", {"Das Erste", "10.03.2024", "20:15", "1:30", "Crime Scene", "Borowski"}},
      {"fra", {"Das Erste", "10.03.2024", "20:15", "1:30", "Tatort", "Borowski"}},
  };
  for (const Case& c : cases) {
    TGuideModel model(store, list, c.language);
    model.Refresh(ChannelGuide(*ard));
    // Stops the test if the count is wrong, so Rows()[1] is never read out of range.
    ASSERT_EQ(model.Rows().size(), 3u);
    // The second row is Tatort at 20:15, and its 90 minutes show as "1:30".
    EXPECT_EQ(model.Rows()[1].cells, c.cells) << c.language;
    EXPECT_EQ(model.Rows()[1].channel, ard);
  }
  std::vector<std::string> captions;
  // Walks every column by casting ints, which relies on GuideColumn values running from 0 to
  // kGuideColumnCount - 1.
  for (int c = 0; c < static_cast<int>(kGuideColumnCount); ++c)
    captions.emplace_back(GuideColumnCaption(static_cast<GuideColumn>(c)));
  EXPECT_EQ(captions, (std::vector<std::string>{"Channel", "Date", "Time", "Duration", "Title", "Event"}));
}

TEST_F(GuideModelTest, DetailsShowTheEventWithItsDescription) {
  TGuideModel model(store, list, "deu");
  // The event is never added to the store; Details works from the event alone, in the model's
  // language.
  TEPGClass e = With(MakeEvent(20, Day(21, 45), 45, "Tagesthemen", ServiceKey(2)), "Mit Wetter", "Berichte");
  e.genre = 0x22;  // news magazine
  e.ratings.push_back({9, {'D', 'E', 'U'}});
  // Lines are joined by LF in this order: title, short text, date with start, end and duration,
  // genre name, an empty line, description, rating. Start 21:45 plus 45 minutes gives the end
  // 22:30 and the duration "0:45".
  EXPECT_EQ(model.Details(e),
            "Tagesthemen\nMit Wetter\n10.03.2024  21:45 - 22:30  (0:45)\nnews/magazine\n\nBerichte\nMinimum age: DEU 12");
  // Without a description the short text stands in for it, once.
  const TEPGClass shortOnly = With(MakeEvent(21, Day(21, 45), 45, "Tagesthemen", ServiceKey(2)), "Mit Wetter", "");
  // The short text moves below the empty line, and the line after the title no longer shows it.
  EXPECT_EQ(model.Details(shortOnly), "Tagesthemen\n10.03.2024  21:45 - 22:30  (0:45)\n\nMit Wetter");
}

TEST_F(GuideModelTest, ChangesOfTheStoreMakeTheRowsStale) {
  TGuideModel model(store, list, "deu");
  // A model that has built no rows counts as stale.
  EXPECT_TRUE(model.IsStale());  // nothing built yet
  model.Refresh(ChannelGuide(*ard));
  EXPECT_FALSE(model.IsStale());
  // The row holds a pointer to the event, and this reference is used again after the next Refresh
  // to find the event's new row.
  const TEPGClass& tatort = *model.Rows()[1].event;
  EXPECT_EQ(model.RowOf(tatort), 1u);

  // An event of another channel still changes the store.
  Add(MakeEvent(30, Day(18), 30, "Lanz", ServiceKey(1)));
  EXPECT_TRUE(model.IsStale());
  Add(MakeEvent(31, Day(17), 60, "Brisant", ServiceKey(2)));
  // Brisant at 17:00 sorts before Tagesschau, which moves Tatort from row 1 to row 2.
  model.Refresh(model.Filter());
  EXPECT_FALSE(model.IsStale());
  EXPECT_EQ(Listed(model),
            (std::vector<std::string>{"Das Erste/Brisant", "Das Erste/Tagesschau", "Das Erste/Tatort", "Das Erste/Reportage"}));
  EXPECT_EQ(model.RowOf(tatort), 2u);
  // This is a fresh object with the same id and time but ZDF's key, and it gets no row.
  EXPECT_EQ(model.RowOf(MakeEvent(11, Day(20, 15), 90, "Tatort", ServiceKey(1))), std::nullopt);
}

TEST_F(GuideModelTest, AChannelDeletedFromTheListListsNothing) {
  TGuideModel model(store, list, "deu");
  model.Refresh(ChannelGuide(*ard));
  // IsListed answers straight away, before any refresh, and is false for nullptr.
  EXPECT_TRUE(model.IsListed(ard));
  EXPECT_FALSE(model.IsListed(nullptr));
  list.DeleteChannel(ard);
  EXPECT_FALSE(model.IsListed(ard));
  // The filter still names the deleted channel, and refreshing with it gives no rows.
  model.Refresh(model.Filter());
  EXPECT_TRUE(model.Rows().empty());
}

}  // namespace
