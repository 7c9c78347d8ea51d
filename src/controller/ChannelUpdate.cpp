/*
 * Merges what a parsed PMT reports into the playing channel. ApplyPMTToChannel updates the IDs on
 * the owner entry, ApplyStreams the video and PCR PIDs, and ApplyAudio matches the audio tracks to
 * audio subchannels. Each step ORs change bits into one mask; a non-zero mask recomputes the AV
 * flags, marks the list modified and refreshes the subchannels. playing is passed by reference so
 * that ApplyAudio can move it to another audio entry.
 */
#include "controller/ChannelUpdate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace vantoro::controller {

namespace {

using channels::IsValidPID;
using channels::TBaseChannel;
using namespace ts;

// Three zero bytes mean no language is given.
bool HasLanguage(const TLanguage& l) { return l[0] != 0 || l[1] != 0 || l[2] != 0; }

uint16_t ApplyAudio(const TPMTInfo& info_, TBaseChannel& main, TBaseChannel*& playing) {
  uint16_t mask = 0;
  const auto count = static_cast<size_t>(info_.AudioCount);
  // Returns whether the RDS bit actually changed.
  const auto setRDS = [](channels::TTuningRecord& r, bool on) {
    const bool was = (r.Flags & channels::kFlagRDS) != 0;
    if (on) r.Flags |= channels::kFlagRDS;
    else r.Flags &= static_cast<uint8_t>(~channels::kFlagRDS);
    return was != on;
  };
  // The AC3 byte holds the audio type in its low nibble and the video type in its high nibble;
  // only the low nibble is rewritten, and the result says whether it changed.
  const auto setType = [](channels::TTuningRecord& r, uint8_t type) {
    if (r.AudioType() == type) return false;
    r.AC3 = static_cast<uint8_t>((r.AC3 & 0xF0) | (type & 0x0F));
    return true;
  };

  // One track and one entry: the entry is updated in place. The APID changes only for a valid PID,
  // and RDS is left alone while a teletext PID is set.
  if (count == 1 && main.SubchannelCount() == 1) {
    auto& r = main.Rec;
    if (r.Language != info_.AudioLanguages[0]) r.Language = info_.AudioLanguages[0], mask |= kChangedLanguage;
    if (IsValidPID(info_.AudioPIDs[0]) && r.APID != info_.AudioPIDs[0])
      r.APID = info_.AudioPIDs[0], mask |= kChangedAPID;
    if (setType(r, info_.AudioTypes[0])) mask |= kChangedAudioType;
    if (!IsValidPID(r.TelePID) && setRDS(r, info_.AudioRDS[0] != 0)) mask |= kChangedRDS;
    return mask;
  }

  const size_t entries = main.SubchannelCount();
  // Mark records which entries have been given a track during this call, so each entry takes at
  // most one track.
  for (size_t e = 0; e < entries; ++e) main.Subchannel(e)->Mark = 0;
  std::array<bool, kMaxPMTStreams> placed{};

  // An entry that already plays the PID keeps it.
  for (size_t i = 0; i < count; ++i) {
    const uint16_t pid = info_.AudioPIDs[i];
    if (!IsValidPID(pid)) continue;
    const int at = main.IndexOfAPID(pid);
    if (at < 0) continue;
    TBaseChannel* e = main.Subchannel(static_cast<size_t>(at));
    if (e->Mark) continue;
    e->Mark = 1;
    placed[i] = true;
    auto& r = e->Rec;
    if (r.Language != info_.AudioLanguages[i]) r.Language = info_.AudioLanguages[i], mask |= kChangedLanguage;
    // A type change counts as kChangedAudioType only for the entry that is playing; for others it
    // is just an entry change.
    if (setType(r, info_.AudioTypes[i])) mask |= kChangedAudioEntry | (e == playing ? kChangedAudioType : 0);
    if (setRDS(r, info_.AudioRDS[i] != 0)) mask |= kChangedRDS;
  }

  // Reuse unmatched entries for moved tracks: of the same type first, then any.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < count; ++i) {
      if (placed[i] || !IsValidPID(info_.AudioPIDs[i])) continue;
      for (size_t k = 0; k < entries; ++k) {
        TBaseChannel* e = main.Subchannel(k);
        if (e->Mark || (pass == 0 && e->Rec.AudioType() != info_.AudioTypes[i])) continue;
        e->Mark = 1;
        placed[i] = true;
        auto& r = e->Rec;
        r.APID = info_.AudioPIDs[i];
        r.Language = info_.AudioLanguages[i];
        setRDS(r, info_.AudioRDS[i] != 0);
        mask |= kChangedAudioEntry | (e == playing ? kChangedAPID : 0);
        if (setType(r, info_.AudioTypes[i]) && e == playing) mask |= kChangedAudioType;
        break;
      }
    }
  }

  // New entries for the tracks still without one.
  const std::string base = main.Name().substr(0, main.Name().find(" ("));
  for (size_t i = 0; i < count; ++i) {
    if (placed[i] || !IsValidPID(info_.AudioPIDs[i])) continue;
    std::string suffix;
    if (info_.Flags & kPMTAudioTypesDiffer) {
      if (info_.AudioTypes[i] == kAudioAC3) suffix = "AC3";
      else if (info_.AudioTypes[i] == kAudioAAC) suffix = "AAC";
      else if (info_.AudioTypes[i] == kAudioDTS) suffix = "DTS";
    }
    if ((info_.Flags & kPMTLanguagesDiffer) && HasLanguage(info_.AudioLanguages[i])) {
      if (!suffix.empty()) suffix += ",";
      const auto& l = info_.AudioLanguages[i];
      suffix.append(l.data(), strnlen(l.data(), l.size()));
    }
    // A suffix names the type only when the types differ and the language only when the languages
    // differ; failing both, tracks after the first get their index. Example: two tracks of one
    // type in "eng" and "fra" give "News (eng)" and "News (fra)".
    if (suffix.empty() && i > 0) suffix = std::to_string(i);
    const std::string name = count > 1 && !suffix.empty() ? base + " (" + suffix + ")" : base;
    // The new entry starts as a copy of the main record, then takes this track's PID, type, RDS
    // and language, with the video type in the high nibble.
    auto v = std::make_unique<TBaseChannel>(main.Rec, main.Root(), name, main.Category(), &main);
    auto& r = v->Rec;
    r.APID = info_.AudioPIDs[i];
    r.AC3 = static_cast<uint8_t>((info_.AudioTypes[i] & 0x0F) | (info_.VideoType & 0xF0));
    setRDS(r, info_.AudioRDS[i] != 0);
    r.Language = info_.AudioLanguages[i];
    main.AddSubchannel(std::move(v));
    mask |= kAddedAudioEntry;
  }

  // Entries of tracks that went stay; the playing one moves to a listed track.
  const auto listed = [&](uint16_t pid) {
    return std::find(info_.AudioPIDs.begin(), info_.AudioPIDs.begin() + info_.AudioCount, pid) !=
           info_.AudioPIDs.begin() + info_.AudioCount;
  };
  // Entries of tracks that went away are kept; if the playing entry's PID is no longer listed,
  // playing moves to the first entry, in subchannel order, whose PID is listed.
  if (playing && !listed(playing->Rec.APID)) {
    for (size_t k = 0; k < main.SubchannelCount(); ++k) {
      TBaseChannel* e = main.Subchannel(k);
      if (listed(e->Rec.APID)) {
        playing = e;
        mask |= kChangedAPID;
        break;
      }
    }
  }
  return mask;
}

uint16_t ApplyStreams(const TPMTInfo& info_, TBaseChannel& main, TBaseChannel*& playing) {
  auto& r = main.Rec;
  uint16_t mask = 0;
  // An invalid PID in the PMT never overwrites a stored one; a new video PID also sets the
  // has-video flag.
  if (IsValidPID(info_.VideoPID) && r.VPID != info_.VideoPID) {
    r.VPID = info_.VideoPID;
    r.Flags |= channels::kFlagHasVideo;
    mask |= kChangedVPID;
  }
  if ((r.AC3 & 0xF0) != (info_.VideoType & 0xF0)) {
    r.AC3 = static_cast<uint8_t>((r.AC3 & 0x0F) | (info_.VideoType & 0xF0));
    mask |= kChangedVideoType;
  }
  if (IsValidPID(info_.PCRPID) && r.PCRPID != info_.PCRPID) r.PCRPID = info_.PCRPID, mask |= kChangedPCRPID;

  // With no audio tracks listed, the audio entries are left as they are.
  if (info_.AudioCount > 0) mask |= ApplyAudio(info_, main, playing);
  return mask;
}

}  // namespace

uint16_t ApplyPMTToChannel(const ts::TPMTParser& parser, TBaseChannel*& playing, channels::TChannelList* list) {
  const uint16_t pmtPid = parser.PMTPID();
  const TPMTInfo& info_ = parser.Info();
  // Returns 0 without touching anything when nothing is playing, the PMT PID is invalid, the entry
  // has no name, or the parser does not serve its SID.
  if (!playing || !IsValidPID(pmtPid) || playing->Name().empty() || !parser.Serves(playing->Rec.SID)) return 0;
  // Changes go to the owner entry even when playing is one of its audio subchannels.
  TBaseChannel& main = playing->Owner ? *playing->Owner : *playing;
  auto& r = main.Rec;
  uint16_t mask = 0;

  if (r.SID != parser.ServiceID()) r.SID = parser.ServiceID(), mask |= kChangedSID;
  if (r.PMTPID != pmtPid) r.PMTPID = pmtPid, mask |= kChangedPMTPID;
  if (IsValidPID(info_.TeletextPID) && r.TelePID != info_.TeletextPID)
    r.TelePID = info_.TeletextPID, mask |= kChangedTelePID;
  if (r.StreamID != parser.TransportStreamID()) r.StreamID = parser.TransportStreamID(), mask |= kChangedTSID;
  // A network ID of 0 is never stored.
  if (parser.NetworkID() != 0 && r.NetworkID != parser.NetworkID()) r.NetworkID = parser.NetworkID(), mask |= kChangedNID;
  // Before the first PMT of this channel the stream list is empty, not news.
  if (parser.PMTParsed()) mask |= ApplyStreams(parser.Info(), main, playing);
  if (mask != 0) {
    channels::UpdateAVFlags(r);
    if (list) list->Modified = true;
    main.UpdateSubchannels();
  }
  return mask;
}

}  // namespace vantoro::controller
