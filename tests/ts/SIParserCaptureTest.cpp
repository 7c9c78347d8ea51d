// The SI collector and the guide tables on real broadcasts and on a generated
// ATSC multiplex (tests/data/broadcast, see its README). Every figure is
// compared with what tests/data/broadcast/si_facts.py reads from the same
// file by itself (its own reassembly, CRC and text decoding): the script runs
// here and its lines are matched field by field with lines this test makes
// from the collector's sections. A "?" from the script (a text it has no
// decoder for) matches anything.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "SITestSupport.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "ts/ATSCEventInformationSection.h"
#include "ts/DVBDescriptors.h"
#include "ts/EventInformationSection.h"
#include "ts/ExtendedTextSection.h"
#include "ts/MasterGuideSection.h"
#include "ts/SIParser.h"
#include "ts/SystemTimeSection.h"
#include "ts/VirtualChannelSection.h"

namespace {

using namespace vantoro::ts;
using Lines = std::vector<std::string>;
using vantoro::ts::test::UtcText;

const std::string kDataDir = std::string(VANTORO_TEST_DATA_DIR) + "/broadcast/";

// Lowercase hex of each byte, so texts in any encoding compare as plain digits: "AB" becomes
// "4142", and an empty text becomes "-".
std::string Hex(std::string_view text) {
  if (text.empty()) return "-";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

// Joins the fields with tabs, so Line("E", 7, "x") gives "E\t7\tx". The comma fold runs left to
// right, so first is still true only while the first field is written.
template <class... Fields>
std::string Line(const Fields&... fields) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : "\t") << fields, first = false), ...);
  return out.str();
}

std::string OrDash(const std::string& s) { return s.empty() ? "-" : s; }

// Runs the script with the given arguments and answers its standard output split into lines; a
// nonzero exit status fails the test, but the lines read are still answered.
Lines Oracle(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VANTORO_PYTHON, kDataDir + "si_facts.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto [status, out] = vantoro::test::RunProgram(argv);
  EXPECT_EQ(status, 0) << out;
  Lines lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void PushFile(TSIParser& parser, const std::string& name) {
  const std::string data = vantoro::test::ReadText(kDataDir + name);
  // A file that is not a whole number of packets fails here and pushes nothing.
  ASSERT_EQ(data.size() % kTSPacketSize, 0u);
  for (size_t i = 0; i < data.size(); i += kTSPacketSize)
    parser.PushPacket({reinterpret_cast<const uint8_t*>(data.data()) + i, kTSPacketSize});
}

std::vector<std::string> Split(const std::string& s, std::string_view separators) {
  // Starts with one empty piece, so n separators give n + 1 pieces: "a,,b" splits into "a", "" and
  // "b".
  std::vector<std::string> out(1);
  for (char c : s) {
    if (separators.find(c) != std::string_view::npos)
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

// Field by field; inside a field the lists (",") and pairs (":") are split
// so that a "?" of the script stands for one text only.
bool Matches(const std::string& expected, const std::string& actual) {
  const auto e = Split(expected, "\t,:");
  const auto a = Split(actual, "\t,:");
  // Different piece counts never match, even against "?": expected "?\t1" and actual "x,y\t1"
  // differ because the list adds a piece.
  if (e.size() != a.size()) return false;
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i] != "?" && e[i] != a[i]) return false;
  return true;
}

void ExpectLinesMatch(const Lines& expected, const Lines& actual) {
  // ASSERT stops the comparison on a count mismatch, before the loop could index past the shorter
  // list.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(Matches(expected[i], actual[i])) << "line " << i << "\nscript: " << expected[i]
                                                 << "\nours:   " << actual[i];
}

// --- DVB EIT ----------------------------------------------------------------

std::string EventLine(const TEvent& e) {
  std::string title = "-", shortText = "-";
  std::string content, ratings, components;
  // Only the first short event descriptor gives the title and short text; any later one is
  // ignored.
  bool haveShort = false;
  auto loop = e.Descriptors();
  for (TDescriptor d; loop.Next(d);) {
    const auto parsed = ParseDVBDescriptor(d);
    if (const auto* s = std::get_if<TShortEventDescriptor>(&parsed); s && !haveShort) {
      haveShort = true;
      title = Hex(s->event_name.text);
      shortText = Hex(s->text.text);
    } else if (const auto* c = std::get_if<TContentDescriptor>(&parsed)) {
      // Both content nibbles are packed into one byte with level 1 high, so levels 3 and 1 give
      // "31".
      for (const auto& item : c->items)
        content += Hex(std::string(1, static_cast<char>(item.content_nibble_level_1 << 4 |
                                                        item.content_nibble_level_2)));
    } else if (const auto* p = std::get_if<TParentalRatingDescriptor>(&parsed)) {
      for (const auto& item : p->items)
        ratings += (ratings.empty() ? "" : ",") + item.country_code + ":" + std::to_string(item.rating);
    } else if (const auto* m = std::get_if<TComponentDescriptor>(&parsed)) {
      components += (components.empty() ? "" : ",") + std::to_string(m->stream_content) + "/" +
                    std::to_string(m->component_type) + "/" + std::to_string(m->component_tag) + "/" +
                    m->language;
    }
  }
  std::string extended, items;
  // Each entry JoinExtendedEvents answers is written as language:hex text, and its items as
  // description:item pairs in a separate field.
  for (const auto& t : JoinExtendedEvents(e.descriptors)) {
    extended += (extended.empty() ? "" : ",") + t.language + ":" + Hex(t.text);
    for (const auto& item : t.items)
      items += (items.empty() ? "" : ",") + Hex(item.item_description.text) + ":" + Hex(item.item.text);
  }
  // An undefined start time is "-"; otherwise it is the time point's count since its epoch.
  const std::string start =
      e.start_time_undefined ? "-" : std::to_string(e.start_time.time_since_epoch().count());
  // This field order, with "-" for empty lists, forms the E line that is matched against the
  // script's E lines.
  return Line("E", e.event_id, start, e.duration.count(), int{e.running_status}, int{e.free_CA_mode}, title,
              shortText, OrDash(extended), OrDash(items), OrDash(content), OrDash(ratings), OrDash(components));
}

struct DVBCase {
  std::string file;
  std::vector<uint16_t> pids;
  size_t sections;  // as the script counts them
  size_t events;
  uint64_t badSync = 0;  // packets without the sync byte
};

class DVBCaptureTest : public testing::TestWithParam<DVBCase> {};

TEST_P(DVBCaptureTest, EverySectionAndEventAgreesWithTheScript) {
  const auto& c = GetParam();
  Lines ours;
  size_t sections = 0, events = 0;
  // Each section adds an S line followed by one E line per event, in arrival order, and the lines
  // are compared with the script's index by index, so that order must agree.
  TSIParser parser([&](const TSITable& table) {
    const auto* eit = table.SectionAs<TEventInformationSection>();
    // ASSERT_NE inside the callback returns only from the callback, so a section that is not an
    // EIT fails the test and is skipped.
    ASSERT_NE(eit, nullptr);
    ++sections;
    ours.push_back(Line("S", table.PID(), int{eit->table_id()}, eit->service_id(), eit->transport_stream_id(),
                        eit->original_network_id(), int{eit->version_number()}, int{eit->section_number()},
                        int{eit->last_section_number()}, int{eit->segment_last_section_number()},
                        int{eit->last_table_id()}, eit->Events().size()));
    EXPECT_TRUE(eit->EventsComplete());
    for (const auto& e : eit->Events()) {
      ++events;
      ours.push_back(EventLine(e));
    }
  });
  std::vector<std::string> args = {"dvb", kDataDir + c.file};
  // Each PID goes both to the script and to the collector, with every table id from
  // kEITPresentFollowingActual through kEITScheduleOtherLast.
  for (uint16_t pid : c.pids) {
    args.push_back(std::to_string(pid));
    for (int t = kEITPresentFollowingActual; t <= kEITScheduleOtherLast; ++t)
      parser.AddTable(pid, static_cast<uint8_t>(t));
  }
  PushFile(parser, c.file);

  EXPECT_EQ(sections, c.sections);
  EXPECT_EQ(events, c.events);
  // The bad-sync count comes from the collector alone, so it is checked against the case and not
  // against the script.
  EXPECT_EQ(parser.BadSyncCount(), c.badSync);
  ExpectLinesMatch(Oracle(args), ours);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, DVBCaptureTest,
    testing::Values(
        // Italian DVB-T: present/following actual and other, extended texts
        // over three descriptors.
        DVBCase{"test-108-eit.ts", {kEITPID}, 33, 19},
        // Satellite EIT, present/following on 0x12 and a second EIT PID;
        // ISO 8859-9 titles with emphasis marks, French titles without a
        // selector.
        DVBCase{"test-030-eit.ts", {kEITPID, 0x112}, 483, 485},
        // Freesat: a Huffman-coded title, linkage descriptors; five
        // packets of the capture are out of sync.
        DVBCase{"test-142.ts", {kEITPID}, 2, 2, 5},
        // ISDB: schedule tables, ARIB texts.
        DVBCase{"test-101-eit.ts", {kEITPID}, 3, 5}),
    [](const auto& info) {
      // gtest parameter names take only letters, digits and underscores, so "test-108-eit.ts"
      // becomes "test_108_eit".
      std::string name = info.param.file.substr(0, info.param.file.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(DVBCaptureTest, ATitleAndAJoinedDescriptionReadAsBroadcast) {
  // Rai 1's concert (test-108, service 3406, event 59559): the description
  // comes in three extended event descriptors.
  std::vector<TExtendedEventText> texts;
  std::string title;
  TSIParser parser([&](const TSITable& table) {
    // Only kEITPresentFollowingActual is added on the EIT PID, so each section here is an EIT; a
    // later section with the same event overwrites the title and texts.
    for (const auto& e : table.SectionAs<TEventInformationSection>()->Events()) {
      if (e.event_id != 59559) continue;
      const auto d = TDescriptorLoop::Find(e.descriptors, kShortEventDescriptorTag);
      title = TShortEventDescriptor::Parse(d->data)->event_name.text;
      texts = JoinExtendedEvents(e.descriptors);
    }
  });
  parser.AddTable(kEITPID, kEITPresentFollowingActual);
  PushFile(parser, "test-108-eit.ts");

  EXPECT_EQ(title, "I CONCERTI DEL QUIRINALE:");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].language, "ita");
  EXPECT_GT(texts[0].text.size(), 500u);
}

// --- ATSC PSIP --------------------------------------------------------------

std::string Strings(const vantoro::si::TMultipleString& ms) {
  std::string out;
  // Each string as language:hex text, joined by commas, or "-" when there are none.
  for (const auto& s : ms.strings()) out += (out.empty() ? "" : ",") + s.language + ":" + Hex(s.text);
  return OrDash(out);
}

// What an ATSC guide parser does with the collector: the PSIP base PID at
// first, then the EIT and event ETT PIDs the MGT names.
struct ATSCGuide {
  // The callback holds this, so the guide must stay where it was built while the parser runs. At
  // first only the MGT, the STT and both VCT table ids are followed on the PSIP base PID.
  ATSCGuide()
      : parser([this](const TSITable& t) { OnSection(t); }) {
    for (uint8_t t : {kMGTTableId, kSTTTableId, kTVCTTableId, kCVCTTableId}) parser.AddTable(kPSIPBasePID, t);
  }

  // SectionAs answers null for any other section type, so the chain dispatches on the table that
  // arrived. The EIT and ETT tables on the PIDs an MGT lists are added to the same parser from
  // inside this callback, while sections are still arriving.
  void OnSection(const TSITable& table) {
    if (const auto* mgt = table.SectionAs<TMasterGuideSection>()) {
      std::string tables;
      for (const auto& t : mgt->Tables()) {
        // Each listed table as type:PID:version.
        tables += (tables.empty() ? "" : ",") + std::to_string(t.table_type) + ":" +
                  std::to_string(t.table_type_PID) + ":" + std::to_string(t.table_type_version_number);
        if (t.IsEIT()) parser.AddTable(t.table_type_PID, kATSCEITTableId);
        if (t.IsEventETT()) parser.AddTable(t.table_type_PID, kETTTableId);
      }
      base.push_back(Line("M", int{mgt->version_number()}, tables));
    } else if (const auto* stt = table.SectionAs<TSystemTimeSection>()) {
      // Kept for StartUTC of later events; events that arrive before any STT are converted with an
      // offset of 0.
      gpsUtcOffset = stt->GPS_UTC_offset();
      base.push_back(Line("T", stt->system_time(), int{stt->GPS_UTC_offset()}));
    } else if (const auto* vct = table.SectionAs<TVirtualChannelSection>()) {
      for (const auto& c : vct->Channels())
        base.push_back(Line("V", int{vct->table_id()}, vct->transport_stream_id(), c.major_channel_number,
                            c.minor_channel_number, c.program_number, c.source_id, int{c.service_type},
                            Hex(c.short_name)));
    } else if (const auto* eit = table.SectionAs<TATSCEventInformationSection>()) {
      for (const auto& e : eit->Events()) {
        guide.push_back(Line("A", eit->source_id(), e.event_id, e.start_time, e.length_in_seconds,
                             int{e.ETM_location}, Strings(e.title)));
        // Only the first string of the title is kept here; the A line above holds all of them.
        events.push_back({eit->source_id(), e.event_id, e.StartUTC(gpsUtcOffset), e.title.Item(0).second,
                          int{e.ETM_location}});
      }
    } else if (const auto* ett = table.SectionAs<TExtendedTextSection>()) {
      guide.push_back(Line("X", table.PID(), ett->source_id(), ett->event_id(), int{ett->IsEventText()},
                           Strings(ett->ExtendedText())));
      // Only event texts are stored, keyed by source and event, so the lookup works whether the
      // ETT came before or after its event; a repeated key keeps the last text.
      if (ett->IsEventText()) texts[{ett->source_id(), ett->event_id()}] = ett->ExtendedText().Item(0).second;
    }
  }

  struct Event {
    uint16_t source_id;
    uint16_t event_id;
    std::chrono::sys_seconds start;
    std::string title;
    int ETM_location;
  };

  TSIParser parser;
  Lines base, guide;
  uint8_t gpsUtcOffset = 0;
  std::vector<Event> events;
  std::map<std::pair<uint16_t, uint16_t>, std::string> texts;
};

Lines Only(const Lines& lines, std::string_view kinds) {
  Lines out;
  // l[0] of an empty line is the string's terminating null, which none of the kinds strings used
  // here contains, so empty lines are dropped.
  for (const auto& l : lines)
    if (kinds.find(l[0]) != std::string_view::npos) out.push_back(l);
  return out;
}

TEST(ATSCCaptureTest, TheMGTLeadsToTheEITsAndETTsAndEveryTableAgreesWithTheScript) {
  ATSCGuide g;
  PushFile(g.parser, "atsc-psip.ts");
  const Lines expected = Oracle({"atsc", kDataDir + "atsc-psip.ts"});
  // Base and guide lines are kept apart, so the script's lines are filtered into the same two
  // groups, and each group is compared in order.
  ExpectLinesMatch(Only(expected, "MTV"), g.base);
  ExpectLinesMatch(Only(expected, "AX"), g.guide);

  // Followed: EIT-0, EIT-1 and ETT-0; not the EIT on a PID the MGT does not
  // name, nor the next version of a section.
  for (uint16_t pid : {0x1D00, 0x1D01}) EXPECT_TRUE(g.parser.HasTable(pid, kATSCEITTableId)) << pid;
  EXPECT_TRUE(g.parser.HasTable(0x1E00, kETTTableId));
  // HasPID being false shows that no table at all was added on that PID.
  EXPECT_FALSE(g.parser.HasPID(0x1D05));
  EXPECT_EQ(g.events.size(), 6u);
  for (const auto& e : g.events) EXPECT_NE(e.title, "Next Version");
}

TEST(ATSCCaptureTest, EventTextsJoinTheirEventsWhicheverComesFirst) {
  ATSCGuide g;
  PushFile(g.parser, "atsc-psip.ts");
  // The start times compared below depend on this offset.
  ASSERT_EQ(g.gpsUtcOffset, 18);

  struct Expected {
    uint16_t source_id, event_id;
    std::string title;
    std::string start;  // UTC
    std::string textBegins;
  };
  const std::vector<Expected> table = {
      {1, 0x101, "Evening News", "2024-03-10 18:00:00", "Tonight: the council"},  // text sent first
      {1, 0x102, "The Valley", "2024-03-10 18:30:00", "A retired detective"},     // three segments
      {1, 0x103, "Late Show", "2024-03-10 20:00:00", ""},                         // ETM_location 0
      {2, 0x201, "Morning Cartoons", "2024-03-10 18:00:00", "Cartoons for the morning."},
      {2, 0x202, "Classic Movie", "2024-03-10 19:00:00", ""},
      {1, 0x105, "Weather", "2024-03-10 21:00:00", ""},
  };
  ASSERT_EQ(g.events.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& want = table[i];
    const auto& got = g.events[i];
    SCOPED_TRACE(want.title);
    EXPECT_EQ(got.source_id, want.source_id);
    EXPECT_EQ(got.event_id, want.event_id);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(UtcText(got.start), want.start);
    const auto text = g.texts.find({got.source_id, got.event_id});
    // An event has a stored text exactly when its ETM_location is nonzero; an empty textBegins is
    // never checked, because those events have no text to look at.
    EXPECT_EQ(got.ETM_location != 0, text != g.texts.end());
    if (text != g.texts.end()) {
      EXPECT_TRUE(text->second.starts_with(want.textBegins)) << text->second;
    }
  }
  // The text of event 0x102, given in three segments in the table above, comes out as one text of
  // 396 bytes.
  EXPECT_EQ(g.texts.at({1, 0x102}).size(), 396u);
  // The channel text of source 2 is no event's.
  EXPECT_EQ(g.texts.count({2, 0}), 0u);
}

TEST(ATSCCaptureTest, RealTerrestrialVCTAgreesWithTheScript) {
  ATSCGuide g;
  PushFile(g.parser, "test-043.pmtvct.ts");
  const Lines expected = Oracle({"atsc", kDataDir + "test-043.pmtvct.ts"});
  // The script prints four lines, and all of them must be M, T or V lines, since the whole list is
  // matched against base.
  ASSERT_EQ(expected.size(), 4u);
  ExpectLinesMatch(expected, g.base);
}

}  // namespace
