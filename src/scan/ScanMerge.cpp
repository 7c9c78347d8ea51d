/*
 * Turns scan results into channel list entries. RecordsOf expands a found program into one tuning
 * record per audio track, each named apart by audio type, language or track number. MergeScan then
 * either refreshes a matching channel and its variants or adds a new channel with the extra tracks
 * as subchannels. The TUpdate object lives for the whole merge, and the counts returned say how
 * many programs were added, updated, found unchanged or skipped.
 */
#include "scan/ScanMerge.h"

#include <ctime>
#include <memory>

#include "core/Text.h"
#include "core/Utf8.h"

namespace vantoro::scan {

namespace {

// Cuts to kMaxChannelName code points first and then trims, so a space left at the cut is removed,
// while leading spaces count toward the limit.
std::string CutName(const std::string& name) {
  return std::string(core::Trim(core::PrefixCodePoints(name, kMaxChannelName)));
}

// NUL characters are dropped, so an all-NUL code gives an empty string.
std::string LanguageText(const ts::TLanguage& l) {
  std::string s;
  for (char c : l)
    if (c) s.push_back(c);
  return s;
}

// Only types 1 and 2 get a suffix; any other type gives an empty one, so the name falls back to
// the language or the track number.
const char* AudioTypeSuffix(uint8_t type) {
  switch (type) {
    case 1: return "AC3";
    case 2: return "AAC";
    default: return "";
  }
}

// The user's settings on a channel survive a rescan.
void KeepUserFields(channels::TTuningRecord& rec, const channels::TTuningRecord& old) {
  rec.Group = old.Group;
  rec.Volume = old.Volume;
  rec.Audiochannel = old.Audiochannel;
  rec.EPGFlag = old.EPGFlag;
}

// An explicit root wins, then the network name cut like a channel name, then the dated default.
std::string RootFor(const TMergeOptions& options, const TTransponderResult& t) {
  if (!options.Root.empty()) return options.Root;
  if (!t.NetworkName.empty()) return CutName(t.NetworkName);
  return DefaultRootName();
}

}  // namespace

std::string DefaultRootName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Writes "Scan YYYY-MM-DD", which is 15 characters and fits the 32-byte buffer.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "Scan %Y-%m-%d", &local);
  return text;
}

bool IsChannelCandidate(const TScanEntry& entry, bool freeToAirOnly) {
  if (entry.SID == 0) return false;
  if (!entry.HasVideo() && !entry.HasAudio()) return false;
  return !(freeToAirOnly && entry.Encrypted());
}

std::vector<TTrackRecord> RecordsOf(const TScanEntry& e, const TTransponderResult& t) {
  channels::TTuningRecord base = t.Tuning;
  base.Group = 0;
  base.VPID = e.Streams.VideoPID;
  base.TelePID = e.Streams.TeletextPID;
  base.SID = e.SID;
  base.PMTPID = e.PMTPID;
  base.PCRPID = e.Streams.PCRPID;
  base.StreamID = t.TransportStreamID;
  base.NetworkID = e.NetworkID;
  base.APID = 0;
  base.Language = {};
  // Only the encrypted, video and audio bits come from the scan flags; the track loop may add
  // kFlagRDS.
  base.Flags = e.Flags & (kScanEncrypted | kScanHasVideo | kScanHasAudio);
  // The high nibble comes from the video type, and each track fills in the low nibble with its
  // audio type.
  base.AC3 = e.Streams.VideoType & 0xF0;
  if (base.OrbitalPos == 0) base.OrbitalPos = channels::DefaultOrbitalPos(base.TunerType);
  const std::string name = e.ServiceName.empty() ? "Service " + std::to_string(e.SID) : e.ServiceName;

  std::vector<TTrackRecord> out;
  // There is always at least one record, with APID 0 when the program has no audio, and never more
  // than kMaxPMTStreams.
  const int tracks = std::max(1, std::min<int>(e.Streams.AudioCount, ts::kMaxPMTStreams));
  for (int k = 0; k < tracks; ++k) {
    TTrackRecord t{base, CutName(name)};
    if (k < e.Streams.AudioCount) {
      const auto i = static_cast<size_t>(k);
      t.Rec.APID = e.Streams.AudioPIDs[i];
      t.Rec.AC3 = static_cast<uint8_t>((base.AC3 & 0xF0) | (e.Streams.AudioTypes[i] & 0x0F));
      if (e.Streams.AudioRDS[i]) t.Rec.Flags |= channels::kFlagRDS;
      t.Rec.Language = e.Streams.AudioLanguages[i];
      // For example, with only the types differing, tracks of AC3 and another type are named "Name
      // (AC3)" and "Name (1)"; with the languages differing as well, the first becomes "Name
      // (AC3,deu)". A single track keeps the plain name.
      if (e.Streams.AudioCount > 1) {
        std::string suffix;
        if (e.Flags & kScanTypesDiffer) suffix = AudioTypeSuffix(e.Streams.AudioTypes[i]);
        const std::string language = LanguageText(e.Streams.AudioLanguages[i]);
        if ((e.Flags & kScanLanguagesDiffer) && !language.empty()) suffix += (suffix.empty() ? "" : ",") + language;
        if (suffix.empty() && k > 0) suffix = std::to_string(k);
        if (!suffix.empty()) t.Name = CutName(name + " (" + suffix + ")");
      }
    }
    channels::UpdateAVFlags(t.Rec);
    out.push_back(std::move(t));
  }
  return out;
}

TMergeCounts MergeScan(channels::TChannelList& list, const std::vector<TTransponderResult>& results,
                       const TMergeOptions& options) {
  TMergeCounts counts;
  channels::TChannelList::TUpdate batch(list);
  for (const TTransponderResult& t : results) {
    const std::string root = RootFor(options, t);
    for (const TScanEntry& e : t.Entries) {
      if (!IsChannelCandidate(e, options.FreeToAirOnly)) {
        ++counts.Skipped;
        continue;
      }
      const std::vector<TTrackRecord> tracks = RecordsOf(e, t);
      std::string category = e.ProviderName.empty() ? channels::TBaseChannel::kUnknown : e.ProviderName;
      if (options.SortByFrequency) category = std::to_string(t.Tuning.Frequency);

      channels::TBaseChannel* existing = nullptr;
      if (options.Update) {
        // The first candidate wins if it is the only one, has more than one subchannel, or has the
        // same audio PID as the first track; when none qualifies, the program is added as a new
        // channel.
        const auto candidates = list.ListSameService(tracks[0].Rec);
        for (channels::TBaseChannel* c : candidates) {
          if (candidates.size() == 1 || c->SubchannelCount() > 1 || c->Rec.APID == tracks[0].Rec.APID) {
            existing = c;
            break;
          }
        }
      }
      if (existing) {
        // The channel keeps its own track when the program still has it.
        size_t own = 0;
        // The last track carrying the channel's audio PID is chosen; when no track has it, the
        // first track is used.
        for (size_t k = 0; k < tracks.size(); ++k)
          if (tracks[k].Rec.APID == existing->Rec.APID) own = k;
        channels::TTuningRecord rec = tracks[own].Rec;
        KeepUserFields(rec, existing->Rec);
        rec.Flags = static_cast<uint8_t>(rec.Flags | (existing->Rec.Flags & 0x22));  // bits 1 and 5 are not ours
        // Compared before the channel's record is overwritten, so Updated counts only real
        // changes.
        const bool changed = !(rec == existing->Rec);
        bool variantsChanged = false;
        existing->Rec = rec;
        existing->UpdateSubchannels();
        for (size_t k = 0; k < tracks.size(); ++k) {
          if (k == own) continue;
          const int at = existing->IndexOfAPID(tracks[k].Rec.APID);
          // A track found among the variants counts as a change only when its language, audio type
          // or flags outside bits 1 and 5 differ; a track not found there always counts as one.
          if (at > 0) {
            channels::TBaseChannel* v = existing->Subchannel(static_cast<size_t>(at));
            channels::TTuningRecord vr = tracks[k].Rec;
            KeepUserFields(vr, v->Rec);
            vr.Flags |= channels::kFlagVariant;
            if (!(vr.Language == v->Rec.Language && vr.AC3 == v->Rec.AC3 && (vr.Flags & ~0x22) == (v->Rec.Flags & ~0x22)))
              variantsChanged = true;
          } else {
            variantsChanged = true;
          }
          existing->AddSubchannel(std::make_unique<channels::TBaseChannel>(tracks[k].Rec, root, tracks[k].Name,
                                                                           category, existing));
        }
        if (changed || variantsChanged) {
          ++counts.Updated;
          list.Modified = true;
        } else {
          ++counts.Unchanged;
        }
        continue;
      }
      auto channel = std::make_unique<channels::TBaseChannel>(tracks[0].Rec, root, tracks[0].Name, category);
      // The first track becomes the channel itself and every further track a subchannel; the
      // parent pointer is taken before ownership moves to the list.
      for (size_t k = 1; k < tracks.size(); ++k)
        channel->AddSubchannel(
            std::make_unique<channels::TBaseChannel>(tracks[k].Rec, root, tracks[k].Name, category, channel.get()));
      list.AddChannel(std::move(channel));
      list.Modified = true;
      ++counts.Added;
    }
  }
  return counts;
}

}  // namespace vantoro::scan
