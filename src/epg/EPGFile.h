#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "channels/TuningRecord.h"
#include "epg/EPGClass.h"

namespace vantoro::epg {

// "epg.dat" in the configuration folder, little-endian:
//   header:        u16 magic 0x0108, f64 UTC offset (days) in force when saved
//   service block: 8-byte TChannelKey (last byte 0), u32 event count, events;
//                  blocks follow each other to the end of the file
//   event:         u32 event id, f64 start, f64 duration, text blocks for the
//                  titles, short texts and descriptions, u8 charset, u8 genre,
//                  u32 extension size, extension
//   text block:    u32 byte length (at most 65535), the tagged text
//   extension:     u32 component count (at most 255), per component u8
//                  stream_content, u8 component_type, u8 component_tag,
//                  3 language bytes, u32 text length, text; u32 rating count
//                  (at most 255), 4 bytes each (rating, country); u32 marker,
//                  when non-zero followed by u32 PIL and u32 size of a
//                  remainder (at most 65535 bytes) that readers skip
// The extension size counts every byte after its own field; 0 means none.
inline constexpr const char* kEPGFileName = "epg.dat";
inline constexpr uint16_t kEPGFileMagic = 0x0108;
inline constexpr size_t kMaxTextBlock = 65535;
inline constexpr size_t kMaxComponents = 255;
inline constexpr size_t kMaxRatings = 255;
inline constexpr uint32_t kExtensionMarker = 8;
inline constexpr size_t kMaxExtensionRemainder = 65535;
// Larger files are refused unread.
inline constexpr size_t kMaxEPGFileSize = size_t{512} << 20;

struct TEPGFileBlock {
  channels::TChannelKey key;
  std::vector<TEPGClass> events;  // each with the block's key, times as stored
};

// The writer. It never writes what the reader refuses: a tagged text longer
// than kMaxTextBlock is cut (at a character boundary for UTF-8), and only the
// first kMaxComponents components and kMaxRatings ratings are written.
void AppendEPGFileHeader(std::string& out, double utcOffset);
void AppendServiceBlockHeader(std::string& out, const channels::TChannelKey& key, uint32_t eventCount);
void AppendEvent(std::string& out, const TEPGClass& event);
// How many bytes AppendEvent writes for event, to size the buffer first.
size_t EventFileSize(const TEPGClass& event);
std::string SerializeEPGFile(double utcOffset, const std::vector<TEPGFileBlock>& blocks);

enum class EPGFileError {
  None,
  WrongMagic,  // not an EPG file (also a file shorter than the magic)
  Corrupt,     // a field runs past the end or breaks a limit
};

struct TEPGFileStatus {
  EPGFileError error = EPGFileError::None;
  std::string message;  // what and where, when error is set
  double utcOffset = 0;
  bool ok() const { return error == EPGFileError::None; }
};

// Called for each service block as its header is read, and for each event
// of it (the event's key is the block's).
struct TEPGFileVisitor {
  std::function<void(const channels::TChannelKey&)> onBlock;
  std::function<void(TEPGClass&&)> onEvent;
};

// Reads the file from start to end, handing over what it reads as it goes;
// every length is checked against its limit and against what is left before
// it is used. After a failure the visitor has seen part of the file.
TEPGFileStatus ReadEPGFile(std::span<const uint8_t> bytes, const TEPGFileVisitor& visitor);

struct TEPGFileParse : TEPGFileStatus {
  std::vector<TEPGFileBlock> blocks;  // empty after a failure
};

// The whole file at once.
TEPGFileParse ParseEPGFile(std::span<const uint8_t> bytes);

}  // namespace vantoro::epg
