#include "epg/EPGBuffer.h"

#include <algorithm>
#include <cmath>

#include "channels/ChannelList.h"
#include "core/AtomicFile.h"
#include "epg/EPGFile.h"

namespace vantoro::epg {

namespace {

// Saving writes through one buffer of at least this size, sized up front for larger guides.
constexpr size_t kSaveBufferSize = size_t{5} << 20;
// No time zone is further than a day from UTC.
constexpr double kMaxUTCOffset = 1.0;

bool IsZeroKey(const channels::TChannelKey& k) { return k.SID == 0 && k.TID == 0 && k.NID == 0 && k.Kind == 0; }

// The list stored under key, or under a key equal to it by the channel key
// comparison (a zero NID or kind on either side matches any).
template <class ListMap>
auto FindList(ListMap& lists, const channels::TChannelKey& key) -> decltype(&lists.begin()->second) {
  if (auto it = lists.find(key); it != lists.end()) return &it->second;
  for (auto it = lists.lower_bound(channels::TChannelKey{key.SID, key.TID, 0, 0});
       it != lists.end() && it->first.Main() == key.Main(); ++it)
    if (it->first.Matches(key)) return &it->second;
  return nullptr;
}

template <class ListMap>
TEventList& FindOrCreateList(ListMap& lists, const channels::TChannelKey& key) {
  if (TEventList* list = FindList(lists, key)) return *list;
  return lists.emplace(key, TEventList(key)).first->second;
}

}  // namespace

TEPGBuffer::TEPGBuffer(TEPGBufferPorts ports) : ports_(std::move(ports)) {
  if (!ports_.clock) ports_.clock = &core::SystemWall();
}

core::TLog& TEPGBuffer::Log() const { return ports_.log ? *ports_.log : core::AppLog(); }

TDateTime TEPGBuffer::LocalNowLocked() const { return DateTimeFromSystem(ports_.clock->now()) + utcOffset_; }

EPGAddResult TEPGBuffer::AddEvent(const TEPGClass& event, bool timesAreLocal, uint8_t mask) {
  // The channel list has its own lock; asked before taking the store's.
  if (ports_.epgFlagsOf && (mask & ports_.epgFlagsOf(event.key)) != 0) return EPGAddResult::Blocked;
  auto e = std::make_shared<TEPGClass>(event);

  std::lock_guard lock(mutex_);
  if (!timesAreLocal) e->start += utcOffset_;
  RoundTimes(*e);
  if (!IsValidEvent(*e)) return EPGAddResult::Invalid;
  if (DateOf(e->End()) < DateOf(LocalNowLocked())) return EPGAddResult::Past;
  const EPGAddResult result = FindOrCreateList(lists_, e->key).Add(std::move(e));
  if (IsStored(result)) ++revision_;
  return result;
}

bool TEPGBuffer::SetDescriptionsByID(const channels::TChannelKey& key, uint32_t eventId, std::string_view tagged) {
  const TTextArray descriptions = TTextArray::FromTagged(tagged);
  std::lock_guard lock(mutex_);
  TEventList* list = FindList(lists_, key);
  if (!list || !list->SetDescriptions(eventId, descriptions)) return false;
  ++revision_;
  return true;
}

bool TEPGBuffer::HasEvents(const channels::TChannelKey& key) const {
  std::lock_guard lock(mutex_);
  return FindList(lists_, key) != nullptr;
}

TEPGEventPtr TEPGBuffer::EventAt(const channels::TChannelKey& key, TDateTime time) const {
  std::lock_guard lock(mutex_);
  const TEventList* list = FindList(lists_, key);
  return list ? list->At(time) : nullptr;
}

TEPGEventPtr TEPGBuffer::NextEvent(const TEPGClass& event) const {
  std::lock_guard lock(mutex_);
  const TEventList* list = FindList(lists_, event.key);
  return list ? list->NextAfter(event.start) : nullptr;
}

TEPGNowNext TEPGBuffer::NowNext(const channels::TChannelKey& key, TDateTime time) const {
  std::lock_guard lock(mutex_);
  const TEventList* list = FindList(lists_, key);
  if (!list) return {};
  auto [now, next] = list->NowNext(time);
  return {std::move(now), std::move(next)};
}

TEPGEventPtr TEPGBuffer::EventByID(const channels::TChannelKey& key, uint32_t eventId) const {
  std::lock_guard lock(mutex_);
  const TEventList* list = FindList(lists_, key);
  return list ? list->ByID(eventId) : nullptr;
}

size_t TEPGBuffer::Query(const channels::TChannelKey& key, TDateTime from, TDateTime to,
                         std::vector<TEPGEventPtr>& out, const QueryFilter& filter) const {
  std::vector<TEPGEventPtr> selected;
  {
    std::lock_guard lock(mutex_);
    if (IsZeroKey(key)) {
      for (const auto& [k, list] : lists_) list.Select(from, to, selected);
    } else if (const TEventList* list = FindList(lists_, key)) {
      list->Select(from, to, selected);
    }
  }
  const size_t before = out.size();
  for (auto& e : selected)
    if (!filter || filter(*e)) out.push_back(std::move(e));
  return out.size() - before;
}

size_t TEPGBuffer::EventCount() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [k, list] : lists_) n += list.Count();
  return n;
}

TDateTime TEPGBuffer::LocalNow() const {
  std::lock_guard lock(mutex_);
  return LocalNowLocked();
}

uint64_t TEPGBuffer::Revision() const {
  std::lock_guard lock(mutex_);
  return revision_;
}

void TEPGBuffer::SetUTCOffset(double days) {
  std::lock_guard lock(mutex_);
  SetUTCOffsetLocked(days);
}

void TEPGBuffer::SetUTCOffsetLocked(double days) {
  if (!std::isfinite(days)) return;
  const double offset = RoundToMinute(days);
  const int64_t difference = MillisecondsOf(offset) - MillisecondsOf(utcOffset_);
  if (difference == 0) return;  // both whole minutes: any difference is at least one
  for (auto& [k, list] : lists_) list.Shift(offset - utcOffset_);
  utcOffset_ = offset;
  if (!lists_.empty()) ++revision_;
}

double TEPGBuffer::UTCOffset() const {
  std::lock_guard lock(mutex_);
  return utcOffset_;
}

void TEPGBuffer::SetCurrentChannel(const channels::TChannelKey& key) {
  std::lock_guard lock(mutex_);
  currentChannel_ = key;
}

channels::TChannelKey TEPGBuffer::CurrentChannel() const {
  std::lock_guard lock(mutex_);
  return currentChannel_;
}

void TEPGBuffer::Clear() {
  Lists old;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  lists_.swap(old);
  ++revision_;
}

TEPGLoadResult TEPGBuffer::Load(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {EPGLoadOutcome::NoFile, {}, 0};
  std::string bytes;
  // One allocation for the whole file (the reader appends to what it is given).
  if (const auto size = std::filesystem::file_size(path, ec); !ec) bytes.reserve(std::min<uintmax_t>(size, kMaxEPGFileSize));
  if (core::Status read = core::ReadWholeFile(path, bytes, kMaxEPGFileSize); !read) return LoadFailed(read.message());
  return LoadFromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

TEPGLoadResult TEPGBuffer::LoadFromBytes(std::span<const uint8_t> bytes) {
  // Filed into lists of its own outside the lock, as the file is read. A
  // hostile file may repeat ids and starts, so the events go through the
  // same rules as AddEvent.
  const TDateTime today = DateOf(LocalNow());
  Lists lists;
  channels::TChannelKey blockKey;
  TEventList* list = nullptr;  // the block's, once it has an event to keep
  TEPGFileVisitor visitor;
  visitor.onBlock = [&](const channels::TChannelKey& key) {
    blockKey = key;
    list = nullptr;
  };
  visitor.onEvent = [&](TEPGClass&& e) {
    RoundTimes(e);
    if (!IsValidEvent(e) || !(e.End() > today)) return;
    if (!list) list = &FindOrCreateList(lists, blockKey);
    list->Add(std::make_shared<TEPGClass>(std::move(e)));
  };
  const TEPGFileStatus read = ReadEPGFile(bytes, visitor);
  if (read.error == EPGFileError::WrongMagic) return {EPGLoadOutcome::WrongMagic, read.message, 0};
  if (!read.ok()) return LoadFailed(read.message);
  if (!std::isfinite(read.utcOffset) || std::fabs(read.utcOffset) > kMaxUTCOffset)
    return LoadFailed("UTC offset " + std::to_string(read.utcOffset) + " out of range");
  size_t kept = 0;
  for (const auto& [k, l] : lists) kept += l.Count();

  {
    std::lock_guard lock(mutex_);
    const double current = utcOffset_;
    lists_.swap(lists);  // the old events are freed after the lock is released
    utcOffset_ = RoundToMinute(read.utcOffset);
    SetUTCOffsetLocked(current);
    ++revision_;
  }
  return {EPGLoadOutcome::Loaded, {}, kept};
}

TEPGLoadResult TEPGBuffer::LoadFailed(const std::string& why) {
  Log().LogText(2, "EPGLoad", "", "Error: " + why);
  Clear();
  return {EPGLoadOutcome::Failed, why, 0};
}

std::string TEPGBuffer::Serialize() const {
  struct Block {
    channels::TChannelKey key;
    std::vector<TEPGEventPtr> events;
  };
  std::vector<Block> blocks;
  double offset = 0;
  {
    std::lock_guard lock(mutex_);
    offset = utcOffset_;
    const TDateTime today = DateOf(LocalNowLocked());
    for (const auto& [key, list] : lists_) {
      Block b{key, {}};
      list.From(today, b.events);
      if (!b.events.empty()) blocks.push_back(std::move(b));
    }
  }
  constexpr size_t kHeaderSize = 2 + 8, kBlockHeaderSize = 8 + 4;
  size_t size = kHeaderSize;
  for (const auto& b : blocks) {
    size += kBlockHeaderSize;
    for (const auto& e : b.events) size += EventFileSize(*e);
  }
  std::string out;
  out.reserve(std::max(size, kSaveBufferSize));
  AppendEPGFileHeader(out, offset);
  for (const auto& b : blocks) {
    AppendServiceBlockHeader(out, b.key, static_cast<uint32_t>(b.events.size()));
    for (const auto& e : b.events) AppendEvent(out, *e);
  }
  return out;
}

core::Status TEPGBuffer::Save(const std::filesystem::path& path) const {
  const std::string data = Serialize();
  // A file Load would refuse is not written; the old one stays.
  core::Status written = data.size() > kMaxEPGFileSize
                             ? core::Status::Error(std::to_string(data.size()) + " bytes exceed the file limit")
                             : core::WriteFileAtomically(path, data);
  if (!written) Log().LogText(2, "EPGSave", "", "Error: " + written.message());
  return written;
}

bool TEPGBuffer::IsConsistent() const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, list] : lists_)
    if (list.Count() == 0 || !list.IsConsistent()) return false;
  return true;
}

TEPGBuffer& EPGBuffer() {
  static TEPGBuffer buffer(TEPGBufferPorts{
      &core::SystemWall(), nullptr,
      [](const channels::TChannelKey& key) { return channels::ChannelList().EPGFlagsOf(key); }});
  return buffer;
}

}  // namespace vantoro::epg
