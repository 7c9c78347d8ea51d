#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "epg/DateTime.h"
#include "epg/EPGClass.h"

namespace vantoro::channels {
class TBaseChannel;
class TChannelList;
}  // namespace vantoro::channels

namespace vantoro::epg {

class TEPGBuffer;

// The programme guide window's event table.
enum class GuideColumn { Channel, Date, Time, Duration, Title, Event };
inline constexpr size_t kGuideColumnCount = 6;

// The column's heading.
std::string_view GuideColumnCaption(GuideColumn column);

// Which events the table lists.
struct TGuideFilter {
  const channels::TBaseChannel* channel = nullptr;  // null: every channel, in list order
  // The event running at from and those starting after it, up to (not
  // including) to; both 0: every stored event.
  TDateTime from = 0;
  TDateTime to = 0;
  // Kept when a title, short text or description (any language) holds it,
  // case ignored; empty: every event.
  std::string search;

  bool operator==(const TGuideFilter&) const = default;
};

// Every stored event of one channel.
TGuideFilter ChannelGuide(const channels::TBaseChannel& channel);
// Every channel's events of the day now falls on whose texts hold the search.
TGuideFilter SearchGuide(std::string search, TDateTime now);

// One line of the table: the event, the channel it was listed for, and the
// column texts, made once when the rows are built.
struct TGuideRow {
  const channels::TBaseChannel* channel = nullptr;
  TEPGEventPtr event;
  std::array<std::string, kGuideColumnCount> cells;

  const std::string& Text(GuideColumn column) const { return cells[static_cast<size_t>(column)]; }
};

// The rows of the guide window from the store and the channel list.
//
// Threads: the user-interface thread (the channel list is read there). The
// store hands out event snapshots and releases its lock before the rows are
// built, so device threads go on adding while the texts are made. Borrows the
// store and the list; rows hold channel pointers that are valid only while
// the list keeps those channels (check with IsListed before using one later).
class TGuideModel {
 public:
  TGuideModel(const TEPGBuffer& store, const channels::TChannelList& list, std::string preferredLanguage);

  // Builds the rows for filter and remembers the store's revision they show.
  void Refresh(const TGuideFilter& filter);
  // The store changed since the rows were built.
  bool IsStale() const;

  const TGuideFilter& Filter() const { return filter_; }
  const std::vector<TGuideRow>& Rows() const { return rows_; }
  // The row showing the same event (service and event id) as other, if any:
  // to keep the selection across a refresh.
  std::optional<size_t> RowOf(const TEPGClass& event) const;

  // The details pane: the title, the short text, the date, time span,
  // duration and genre, then the description with its components and ratings.
  std::string Details(const TEPGClass& event) const;

  // Whether the list still holds this channel (as a top-level channel); a
  // filter for a channel no longer listed gives no rows.
  bool IsListed(const channels::TBaseChannel* channel) const;

 private:
  void AddChannel(const channels::TBaseChannel& channel, const std::string& search);
  TGuideRow MakeRow(const channels::TBaseChannel& channel, TEPGEventPtr event) const;

  const TEPGBuffer& store_;
  const channels::TChannelList& list_;
  const std::string language_;
  TGuideFilter filter_;
  std::vector<TGuideRow> rows_;
  std::optional<uint64_t> revision_;  // none before the first Refresh
};

}  // namespace vantoro::epg
