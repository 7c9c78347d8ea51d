/*
 * Exercises the guide file reader and writer through TEPGBuffer and the free functions
 * ParseEPGFile, SerializeEPGFile, AppendEvent and EventFileSize. Layout and Build write a
 * one-event file by hand, field by field in little-endian order, so a test can change or damage
 * one field while the rest stays valid; EventBytes cuts such a file down to its event so it can
 * follow another. The tests compare the writer's bytes with Build, round-trip events through Save
 * and Load, and feed damaged, truncated or foreign bytes to LoadFromBytes, checking the outcome,
 * the message, the log and what the store still holds. Further tests cover the UTC offset moving
 * starts on load and the dropping of events that ended before the current day.
 */
#include "epg/EPGFile.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <optional>

#include "EPGTestEvents.h"
#include "epg/EPGBuffer.h"
#include "support/TempDir.h"

namespace {

using namespace vantoro;
using namespace vantoro::epg;
using test::Day;
using test::MakeEvent;
using test::ServiceKey;

// Winter time's UTC offset; the header test shows it written as the double 1/24, so times here
// count in days.
constexpr double kCET = 60 * kOneMinute;
constexpr double kCEST = 120 * kOneMinute;

// Views a string's bytes as the span that LoadFromBytes and ParseEPGFile take; the string must
// outlive the span.
std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// An event with every field the file carries.
TEPGClass RichEvent(uint32_t id, TDateTime start, int minutes, const channels::TChannelKey& key) {
  // Adds an English title, a short text, two descriptions with a line break and non-ASCII bytes, a
  // genre, a PIL, three components and two ratings to MakeEvent's German title.
  TEPGClass e = MakeEvent(id, start, minutes, "Tatort", key);
  e.titles.Set("eng", "Crime Scene");
  e.shortTexts.Set("deu", "Kriminalfilm, Deutschland 2024");
  e.descriptions.Set("deu", "Kommissarin \xC3\x96zt\xC3\xBCrk ermittelt.\r\nMit Untertiteln.");
  e.descriptions.Set("eng", "An inspector investigates.");
  e.genre = 0x11;
  e.PIL = 0x2A5C3;
  e.components = {{1, 0x0B, 1, {'d', 'e', 'u'}, "HD"}, {2, 0x03, 2, {'d', 'e', 'u'}, "Stereo"},
                  {3, 0x10, 3, {'e', 'n', 'g'}, ""}};
  e.ratings = {{9, {'D', 'E', 'U'}}, {0x12, {'A', 'U', 'T'}}};
  return e;
}

// Writes "epg.dat" field by field as the format describes it, so damaged
// files can be made one field at a time.
struct Layout {
  // The defaults describe exactly the event WriterProducesTheDocumentedBytes adds, so Build({})
  // must equal that store's Serialize output; each test overrides only the fields it changes.
  double utcOffset = RoundToMinute(kCET);
  uint8_t keyPad = 0;
  uint32_t eventCount = 1;
  uint32_t eventId = 0x1234;
  TDateTime start = RoundToMinute(Day(20));
  std::string titles = "<deu>A";
  // When set, written as the titles length in place of the real size, so the declared length can
  // disagree with the bytes that follow.
  std::optional<uint32_t> titlesLength{};
  bool extension = true;
  std::optional<uint32_t> extensionSize{};
  uint32_t componentCount = 1;
  std::optional<uint32_t> componentTextLength{};
  uint32_t ratingCount = 1;
  // A zero marker ends the extension without the PIL, the remainder size and the remainder.
  uint32_t marker = kExtensionMarker;
  uint32_t remainderSize = 0;
  std::string remainder{};
  std::string tail{};  // after the event
};

// Appends little-endian values to s; a double goes out as its 64-bit pattern, low 32 bits first.
struct Out {
  std::string s;
  void u8(uint8_t v) { s += static_cast<char>(v); }
  void u16(uint16_t v) { u8(v & 0xFF), u8(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void f64(double v) {
    const auto b = std::bit_cast<uint64_t>(v);
    u32(static_cast<uint32_t>(b)), u32(static_cast<uint32_t>(b >> 32));
  }
};

// Writes the magic, the UTC offset, the channel key of service 28006 with its padding byte and the
// event count, then one event; with a count of zero no event is written, and any count above one
// only declares events that tail may or may not supply.
std::string Build(const Layout& l) {
  Out o;
  o.u16(0x0108);
  o.f64(l.utcOffset);
  o.u16(28006), o.u16(1101), o.u16(1), o.u8(2), o.u8(l.keyPad);
  o.u32(l.eventCount);
  if (l.eventCount == 0) return o.s + l.tail;
  o.u32(l.eventId);
  o.f64(l.start);
  o.f64(RoundToMinute(60 * kOneMinute));
  o.u32(l.titlesLength.value_or(static_cast<uint32_t>(l.titles.size())));
  o.s += l.titles;
  o.u32(0), o.u32(0);  // no short texts, no descriptions
  o.u8(kCharsetUtf8), o.u8(0x20);
  if (!l.extension) {
    // An extension size of zero: the event then has no components, no ratings and no PIL.
    o.u32(0);
  } else {
    // The extension is built in its own buffer first so its size can be written ahead of it.
    Out x;
    x.u32(l.componentCount);
    if (l.componentCount > 0) {
      // The writer test's one component {2, 3, 7, "deu"}, then its text length, by default the 6
      // bytes of "Stereo".
      x.u8(2), x.u8(3), x.u8(7), x.s += "deu";
      x.u32(l.componentTextLength.value_or(6));
      x.s += "Stereo";
    }
    x.u32(l.ratingCount);
    if (l.ratingCount > 0) x.u8(9), x.s += "DEU";
    x.u32(l.marker);
    if (l.marker != 0) x.u32(0x2A5C3), x.u32(l.remainderSize), x.s += l.remainder;
    // Unless overridden, the size is the real length of the built extension.
    o.u32(l.extensionSize.value_or(static_cast<uint32_t>(x.s.size())));
    o.s += x.s;
  }
  o.s += l.tail;
  return o.s;
}

// The bytes of the layout's event alone, to follow another event.
std::string EventBytes(const Layout& l) {
  // The file header is 10 bytes (2 magic, 8 UTC offset) and the service block header 12 (2+2+2+1+1
  // key bytes and a 4-byte event count), as the header test spells out.
  constexpr size_t kHeaders = 10 + 12;
  return Build(l).substr(kHeaders);
}

// Each test gets a fresh temporary folder, a log inside it and a buffer whose ports carry the
// manual clock and that log.
class EPGFileTest : public ::testing::Test {
 protected:
  // 10 March 2024, 12:00 local time (CET).
  core::ManualClock clock{test::UtcInstant(2024, 3, 10, 11)};
  test::TempDir dir;
  core::TLog log{dir.path(), {}, clock.wall()};
  TEPGBuffer store{Ports()};

  TEPGBufferPorts Ports() { return {&clock.wall(), &log, {}}; }
  void SetUp() override { store.SetUTCOffset(kCET); }

  // Collects the buffer's events through Query with an empty key and zero bounds, which the tests
  // use to read every stored event.
  std::vector<TEPGEventPtr> All(TEPGBuffer& b) {
    std::vector<TEPGEventPtr> out;
    b.Query({}, 0, 0, out);
    return out;
  }
  std::string LogText() { return test::ReadText(dir / core::kMainLogFile); }
};

// Saves three events on two services, loads the file into a second buffer and expects equal events
// in the same order, identical bytes when written again and a consistent index.
TEST_F(EPGFileTest, RoundTripKeepsEveryField) {
  const auto s1 = ServiceKey(28006), s2 = ServiceKey(11110, 1079, 1);
  std::vector<TEPGClass> events = {RichEvent(1, Day(20, 15), 90, s1), RichEvent(2, Day(21, 45), 30, s1),
                                   MakeEvent(7, Day(6), 45, "Morgenmagazin", s2)};
  // Checks that a non-UTF-8 charset and a title under the empty language key survive the trip.
  events[2].charset = 0;  // a text in Windows-1252, without a language
  events[2].titles.Clear();
  events[2].titles.Set("", "Fr\xFChst\xFC" "cksfernsehen");
  for (const auto& e : events) ASSERT_EQ(store.AddEvent(e, true, 1), EPGAddResult::Added);
  const auto path = dir / kEPGFileName;
  ASSERT_TRUE(store.Save(path).ok());

  TEPGBuffer loaded{Ports()};
  loaded.SetUTCOffset(kCET);
  const TEPGLoadResult r = loaded.Load(path);
  ASSERT_EQ(r.outcome, EPGLoadOutcome::Loaded) << r.message;
  EXPECT_EQ(r.events, 3u);
  const auto before = All(store), after = All(loaded);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(*after[i] == *before[i]) << i;
  // Writing the loaded buffer again must reproduce the saved file byte for byte.
  EXPECT_EQ(loaded.Serialize(), test::ReadText(path));
  EXPECT_TRUE(loaded.IsConsistent());
}

TEST_F(EPGFileTest, WriterProducesTheDocumentedBytes) {
  TEPGClass e = MakeEvent(0x1234, Day(20), 60, "A");
  e.genre = 0x20;
  e.PIL = 0x2A5C3;
  e.components = {{2, 3, 7, {'d', 'e', 'u'}, "Stereo"}};
  e.ratings = {{9, {'D', 'E', 'U'}}};
  ASSERT_EQ(store.AddEvent(e, true, 1), EPGAddResult::Added);
  const std::string bytes = store.Serialize();
  EXPECT_EQ(bytes, Build({}));
  // 22 header bytes (10 file, 12 block) plus the size EventFileSize predicts for the one event.
  EXPECT_EQ(bytes.size(), 10 + 12 + EventFileSize(*store.EventByID(ServiceKey(28006), 0x1234)));
  // The header and the first fields, spelled out.
  const std::string head("\x08\x01" "\x55\x55\x55\x55\x55\x55\xA5\x3F"  // magic, 1/24 day
                         "\x66\x6D\x4D\x04\x01\x00\x02\x00"             // SID 28006, TID 1101, NID 1, kind 2, 0
                         "\x01\x00\x00\x00"                             // one event
                         "\x34\x12\x00\x00"                             // event id
                         "\xAB\xAA\xAA\xAA\x3A\x26\xE6\x40"             // 10.03.2024 20:00
                         "\x55\x55\x55\x55\x55\x55\xA5\x3F"             // 60 minutes
                         "\x06\x00\x00\x00<deu>A",
                         48);
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  // The extension ends with the marker 8, the PIL and an empty remainder.
  EXPECT_EQ(bytes.substr(bytes.size() - 12), std::string("\x08\0\0\0\xC3\xA5\x02\0\0\0\0\0", 12));
}

// A description over 70000 bytes, 300 components and 260 ratings: the writer must cut them so the
// file still loads, and the loaded event holds exactly kMaxTextBlock, kMaxComponents and
// kMaxRatings.
TEST_F(EPGFileTest, WriterKeepsWithinTheReadersLimits) {
  TEPGClass e = MakeEvent(1, Day(20), 60, "A");
  e.descriptions.Set("deu", std::string(70000, 'x') + "\xC3\xA4");
  e.components.resize(300);
  e.ratings.resize(260, TRatingRec{5, {'D', 'E', 'U'}});
  ASSERT_EQ(store.AddEvent(e, true, 1), EPGAddResult::Added);
  TEPGBuffer loaded{Ports()};
  const auto r = loaded.LoadFromBytes(Span(store.Serialize()));
  ASSERT_EQ(r.outcome, EPGLoadOutcome::Loaded) << r.message;
  const auto back = All(loaded).at(0);
  std::string written;
  AppendEvent(written, e);
  // EventFileSize must predict AppendEvent's output length even when the limits shorten fields.
  EXPECT_EQ(EventFileSize(e), written.size());
  EXPECT_EQ(back->descriptions.ToTagged().size(), kMaxTextBlock);
  EXPECT_EQ(back->components.size(), kMaxComponents);
  EXPECT_EQ(back->ratings.size(), kMaxRatings);
}

TEST_F(EPGFileTest, DamagedFieldsAbortTheLoad) {
  struct Case {
    const char* what;
    Layout layout;
    EPGLoadOutcome outcome;
    const char* message;  // part of the reason, for Failed
  };
  // 70000 filler bytes, so an oversized declared length still lies inside the file and only the
  // limit check can reject it.
  const std::string big(70000, 'x');
  const Case cases[] = {
      {"text block length 70000", {.titlesLength = 70000, .tail = big}, EPGLoadOutcome::Failed,
       "text block length 70000"},
      {"event count beyond the file", {.eventCount = 2}, EPGLoadOutcome::Failed, "file ends inside"},
      {"event count 0xFFFFFFFF", {.eventCount = 0xFFFFFFFF}, EPGLoadOutcome::Failed, "file ends inside"},
      {"256 components", {.componentCount = 256}, EPGLoadOutcome::Failed, "component count 256"},
      {"256 ratings", {.ratingCount = 256}, EPGLoadOutcome::Failed, "rating count 256"},
      {"extension past the end", {.extensionSize = 1000}, EPGLoadOutcome::Failed, "extension size 1000"},
      {"component text past the extension", {.componentTextLength = 0x7FFFFFFF}, EPGLoadOutcome::Failed,
       "component text length"},
      {"remainder over 65535", {.remainderSize = 70000, .remainder = big}, EPGLoadOutcome::Failed, "remainder 70000"},
      {"remainder past the extension", {.remainderSize = 10, .remainder = "abc"}, EPGLoadOutcome::Failed,
       "remainder runs past"},
      {"UTC offset not a number", {.utcOffset = std::numeric_limits<double>::quiet_NaN()}, EPGLoadOutcome::Failed,
       "UTC offset"},
      {"UTC offset of three days", {.utcOffset = 3.0}, EPGLoadOutcome::Failed, "UTC offset"},
      {"bytes after the last block", {.tail = "\x01\x02\x03\x04\x05"}, EPGLoadOutcome::Failed,
       "service block header"},
      {"titles past the end", {.titlesLength = 600}, EPGLoadOutcome::Failed, "file ends inside titles"},
      // Accepted variations.
      {"key padding byte set", {.keyPad = 0x77}, EPGLoadOutcome::Loaded, ""},
      {"no extension", {.extension = false}, EPGLoadOutcome::Loaded, ""},
      {"remainder skipped", {.remainderSize = 3, .remainder = "abc"}, EPGLoadOutcome::Loaded, ""},
      {"marker 0", {.marker = 0}, EPGLoadOutcome::Loaded, ""},
      {"empty block", {.eventCount = 0}, EPGLoadOutcome::Loaded, ""},
  };
  // Each case starts with event 9 in the store: a failed load must leave the store empty, an
  // accepted one replaces event 9 with the file's contents.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.Clear();
    ASSERT_EQ(store.AddEvent(MakeEvent(9, Day(22), 30, "before"), true, 1), EPGAddResult::Added);
    const std::string file = Build(c.layout);
    const TEPGLoadResult r = store.LoadFromBytes(Span(file));
    EXPECT_EQ(r.outcome, c.outcome) << r.message;
    // Accepted cases pass an empty message, which find matches at position 0 in any text.
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    EXPECT_TRUE(store.IsConsistent());
    if (c.outcome == EPGLoadOutcome::Failed)
      EXPECT_EQ(store.EventCount(), 0u);
    else
      EXPECT_FALSE(store.EventByID(ServiceKey(28006), 9));  // the file's contents replace the store's
  }
  // The log must record the load and the text-block error of the first case.
  const std::string logged = LogText();
  EXPECT_NE(logged.find("EPGLoad"), std::string::npos);
  EXPECT_NE(logged.find("Error: text block length 70000"), std::string::npos);
}

// Without an extension there are no components and no PIL, while the genre still comes from the
// fixed part of the event.
TEST_F(EPGFileTest, AcceptedVariationsReadTheirFields) {
  ASSERT_EQ(store.LoadFromBytes(Span(Build({.extension = false}))).outcome, EPGLoadOutcome::Loaded);
  auto e = All(store).at(0);
  EXPECT_TRUE(e->components.empty());
  EXPECT_EQ(e->PIL, 0u);
  EXPECT_EQ(e->genre, 0x20);

  // A second event behind a skipped remainder, read from the right place.
  const std::string second = EventBytes({.eventId = 0x1235, .start = RoundToMinute(Day(21)), .titles = "<deu>B"});
  // Two events, the first with a three-byte remainder; the second is read correctly only if
  // exactly those three bytes are skipped.
  const Layout skipped{.eventCount = 2, .remainderSize = 3, .remainder = "abc", .tail = second};
  ASSERT_EQ(store.LoadFromBytes(Span(Build(skipped))).outcome, EPGLoadOutcome::Loaded);
  const auto both = All(store);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]->PIL, 0x2A5C3u);
  EXPECT_EQ(both[0]->components.at(0).text, "Stereo");
  EXPECT_EQ(both[1]->start, RoundToMinute(Day(21)));
  EXPECT_EQ(*both[1]->titles.Find("deu"), "B");
}

TEST_F(EPGFileTest, TruncatedAtEveryOffset) {
  std::vector<TEPGFileBlock> blocks;
  blocks.push_back({ServiceKey(28006), {RichEvent(1, Day(20), 60, ServiceKey(28006)),
                                          MakeEvent(2, Day(21), 30, "B", ServiceKey(28006))}});
  blocks.push_back({ServiceKey(28007), {RichEvent(3, Day(20), 60, ServiceKey(28007))}});
  const std::string file = SerializeEPGFile(kCET, blocks);
  // Cutting the file between blocks leaves a shorter, whole file.
  const size_t boundaries[] = {10, SerializeEPGFile(kCET, {blocks.front()}).size()};

  // Below 2 bytes there is no magic; at 10 bytes the file header alone loads zero events; at the
  // first block's end its two events load; any other cut fails and empties the store.
  for (size_t length = 0; length < file.size(); ++length) {
    store.Clear();
    ASSERT_EQ(store.AddEvent(MakeEvent(9, Day(22), 30, "before"), true, 1), EPGAddResult::Added);
    const TEPGLoadResult r = store.LoadFromBytes(Span(file.substr(0, length)));
    if (length < 2) {
      EXPECT_EQ(r.outcome, EPGLoadOutcome::WrongMagic) << length;
      EXPECT_EQ(store.EventCount(), 1u) << length;
    } else if (std::find(std::begin(boundaries), std::end(boundaries), length) != std::end(boundaries)) {
      EXPECT_EQ(r.outcome, EPGLoadOutcome::Loaded) << length;
      EXPECT_EQ(store.EventCount(), length == 10 ? 0u : 2u) << length;
    } else {
      EXPECT_EQ(r.outcome, EPGLoadOutcome::Failed) << length;
      EXPECT_FALSE(r.message.empty()) << length;
      EXPECT_EQ(store.EventCount(), 0u) << length;
    }
  }
  ASSERT_EQ(store.LoadFromBytes(Span(file)).outcome, EPGLoadOutcome::Loaded);
  EXPECT_EQ(store.EventCount(), 3u);
}

// A missing file and a file whose first two bytes differ from the writer's both leave the earlier
// event in place.
TEST_F(EPGFileTest, MissingFileOrOtherMagicLeavesTheStore) {
  ASSERT_EQ(store.AddEvent(MakeEvent(9, Day(22), 30, "before"), true, 1), EPGAddResult::Added);
  EXPECT_EQ(store.Load(dir / "absent.dat").outcome, EPGLoadOutcome::NoFile);
  // Magic bytes 07 01 where the writer puts 08 01, followed by 40 zero bytes.
  test::WriteText(dir / kEPGFileName, std::string("\x07\x01", 2) + std::string(40, '\0'));
  EXPECT_EQ(store.Load(dir / kEPGFileName).outcome, EPGLoadOutcome::WrongMagic);
  EXPECT_EQ(store.EventCount(), 1u);
}

TEST_F(EPGFileTest, LoadAfterTheClocksChangeMovesEveryStart) {
  // Saved in winter time, read in summer time: starts move by +60 minutes.
  TEPGBuffer summer{Ports()};
  // Build's default start 20:00 was saved with the CET offset; read with CEST it becomes 20:00 +
  // 60 minutes = 21:00, and the buffer keeps its own offset.
  summer.SetUTCOffset(kCEST);
  ASSERT_EQ(summer.LoadFromBytes(Span(Build({.utcOffset = kCET}))).outcome, EPGLoadOutcome::Loaded);
  EXPECT_EQ(All(summer).at(0)->start, RoundToMinute(Day(21)));
  EXPECT_EQ(summer.UTCOffset(), RoundToMinute(kCEST));
}

TEST_F(EPGFileTest, LoadDropsWhatEndedBeforeToday) {
  // With the clock at 10 March 12:00 local, the event from 20:00 to 21:00 on the 9th ended before
  // today and is dropped; 23:30 to 00:30 ends after midnight and stays, as does event 3 on the
  // 10th.
  const std::string yesterday = EventBytes({.eventId = 1, .start = RoundToMinute(EncodeDateTime(2024, 3, 9, 20))});
  const std::string overnight =  // 23:30 to 00:30
      EventBytes({.eventId = 2, .start = RoundToMinute(EncodeDateTime(2024, 3, 9, 23, 30))});
  const Layout file{.eventCount = 3, .eventId = 3, .tail = yesterday + overnight};
  const TEPGLoadResult r = store.LoadFromBytes(Span(Build(file)));
  ASSERT_EQ(r.outcome, EPGLoadOutcome::Loaded);
  EXPECT_EQ(r.events, 2u);
  const auto events = All(store);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->eventId, 2u);
  EXPECT_EQ(events[1]->eventId, 3u);
}

TEST_F(EPGFileTest, SaveStartsAtTheEventRunningAtMidnight) {
  // Added on the 9th, saved on the 10th.
  clock.advance(-std::chrono::hours(24));
  const auto s1 = ServiceKey(28006), s2 = ServiceKey(28007), s3 = ServiceKey(28008);
  ASSERT_EQ(store.AddEvent(MakeEvent(1, EncodeDateTime(2024, 3, 9, 21), 60, "evening", s1), true, 1),
            EPGAddResult::Added);
  ASSERT_EQ(store.AddEvent(MakeEvent(2, EncodeDateTime(2024, 3, 9, 23, 30), 60, "overnight", s1), true, 1),
            EPGAddResult::Added);
  ASSERT_EQ(store.AddEvent(MakeEvent(3, Day(20), 60, "today", s1), true, 1), EPGAddResult::Added);
  ASSERT_EQ(store.AddEvent(MakeEvent(4, EncodeDateTime(2024, 3, 9, 20), 60, "gone", s2), true, 1),
            EPGAddResult::Added);
  ASSERT_EQ(store.AddEvent(MakeEvent(5, Day(0), 60, "at midnight", s3), true, 1), EPGAddResult::Added);
  clock.advance(std::chrono::hours(24));

  const auto parsed = ParseEPGFile(Span(store.Serialize()));
  ASSERT_TRUE(parsed.ok()) << parsed.message;
  // s2's only event ended at 21:00 on the 9th, so its block is left out; s1 keeps the overnight
  // event but not the one ending at 22:00, and s3 keeps its midnight event.
  ASSERT_EQ(parsed.blocks.size(), 2u);
  std::string titles;
  for (const auto& b : parsed.blocks)
    for (const auto& e : b.events) titles += *e.titles.Find("deu") + ";";
  EXPECT_EQ(titles, "overnight;today;at midnight;");
}

TEST_F(EPGFileTest, SaveFailureIsReportedAndLogged) {
  ASSERT_EQ(store.AddEvent(MakeEvent(1, Day(20), 60, "A"), true, 1), EPGAddResult::Added);
  // The folder does not exist, so writing fails; the status reports it and the log records
  // EPGSave.
  const core::Status s = store.Save(dir / "no-such-folder" / kEPGFileName);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(LogText().find("EPGSave"), std::string::npos);
}

}  // namespace
