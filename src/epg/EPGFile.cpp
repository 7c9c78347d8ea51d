/*
 * Writes and reads the "epg.dat" layout. The writer appends little-endian fields to a string,
 * backfilling each extension's size once its bytes exist. The reader walks the bytes through a
 * bounded cursor, hands each block key and then its events to a visitor, and stops at the first
 * failure, keeping that failure's message. ParseEPGFile collects the visits into blocks and drops
 * them all when reading fails.
 */
#include "epg/EPGFile.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "core/ByteReader.h"
#include "core/Utf8.h"

namespace vantoro::epg {

namespace {

// Little-endian, in one append.
template <class T>
void PutLE(std::string& out, T v) {
  char bytes[sizeof(T)];
  // Lowest byte first, gathered on the stack so the string grows once per field.
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  out.append(bytes, sizeof bytes);
}

void PutU8(std::string& out, uint8_t v) { out += static_cast<char>(v); }
void PutU16(std::string& out, uint16_t v) { PutLE(out, v); }
void PutU32(std::string& out, uint32_t v) { PutLE(out, v); }
// The double's bit pattern is stored as a u64 and restored by F64 with the opposite bit_cast.
void PutF64(std::string& out, double v) { PutLE(out, std::bit_cast<uint64_t>(v)); }

void PutChars(std::string& out, const std::array<char, 3>& chars) { out.append(chars.data(), chars.size()); }

void PutTextBlock(std::string& out, const TTextArray& texts, uint8_t charset) {
  // Within the limit, the length and text go out directly without building a temporary string.
  if (const size_t length = texts.TaggedLength(); length <= kMaxTextBlock) {
    PutU32(out, static_cast<uint32_t>(length));
    texts.AppendTagged(out);
    return;
  }
  // Too long for the reader: cut, within a character for UTF-8.
  const std::string tagged = texts.ToTagged();
  // Cutting UTF-8 stops before a split character, so the written length may be a few bytes under
  // kMaxTextBlock; other charsets are cut at exactly kMaxTextBlock bytes.
  const std::string_view text = charset == kCharsetUtf8 ? core::TruncateUtf8(tagged, kMaxTextBlock)
                                                        : std::string_view(tagged).substr(0, kMaxTextBlock);
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

void PutExtension(std::string& out, const TEPGClass& e) {
  // The size field's position is kept so it can be backfilled once the extension's length is
  // known.
  const size_t sizeAt = out.size();
  PutU32(out, 0);  // filled in below
  // Capped at the reader's limit, which would otherwise refuse the file.
  const size_t components = std::min(e.components.size(), kMaxComponents);
  PutU32(out, static_cast<uint32_t>(components));
  for (size_t i = 0; i < components; ++i) {
    const auto& c = e.components[i];
    PutU8(out, c.stream_content);
    PutU8(out, c.component_type);
    PutU8(out, c.component_tag);
    PutChars(out, c.language);
    PutU32(out, static_cast<uint32_t>(c.text.size()));
    out += c.text;
  }
  const size_t ratings = std::min(e.ratings.size(), kMaxRatings);
  PutU32(out, static_cast<uint32_t>(ratings));
  for (size_t i = 0; i < ratings; ++i) {
    PutU8(out, e.ratings[i].rating);
    PutChars(out, e.ratings[i].country);
  }
  // The marker is non-zero, so the reader goes on to read the PIL and a remainder size of 0.
  PutU32(out, kExtensionMarker);
  PutU32(out, e.PIL);
  PutU32(out, 0);  // no remainder
  // The size excludes its own four bytes: an event with no components or ratings gets 20 (two
  // counts, marker, PIL, remainder size).
  const auto size = static_cast<uint32_t>(out.size() - sizeAt - 4);
  for (int i = 0; i < 4; ++i) out[sizeAt + i] = static_cast<char>(size >> (8 * i));
}

// Reads the file through a bounded cursor; the first failure stops it and
// keeps its description.
class TEPGFileReader {
 public:
  TEPGFileReader(std::span<const uint8_t> bytes, const TEPGFileVisitor& visitor) : r_(bytes), visitor_(visitor) {}

  TEPGFileStatus Parse() {
    TEPGFileStatus result;
    // A file shorter than the two magic bytes counts as another file type, not a damaged one.
    if (!r_.has(2) || r_.u16le() != kEPGFileMagic) {
      result.error = EPGFileError::WrongMagic;
      result.message = "not an EPG file (magic)";
      return result;
    }
    // The eight bytes of the UTC offset in force when the file was saved.
    if (!Need(8, "the header")) return Failed(result);
    result.utcOffset = F64(r_);
    // Blocks run to the end; a file with only a header parses as zero blocks.
    while (!r_.atEnd())
      if (!ReadBlock()) return Failed(result);
    return result;
  }

 private:
  static double F64(core::ByteReader& r) { return std::bit_cast<double>(r.u64le()); }

  bool Fail(const std::string& what, size_t offset) {
    // Only the first failure is recorded; later calls return false without overwriting it.
    if (error_.empty()) error_ = what + " at offset " + std::to_string(offset);
    return false;
  }
  bool Fail(const std::string& what) { return Fail(what, r_.position()); }
  bool Need(size_t n, const char* inside) {
    // The offset reported is where the missing field would start.
    return r_.has(n) || Fail(std::string("file ends inside ") + inside);
  }
  TEPGFileStatus& Failed(TEPGFileStatus& result) {
    result.error = EPGFileError::Corrupt;
    result.message = error_;
    return result;
  }

  bool ReadBlock() {
    // 12 bytes: SID, TID, NID at two each, Kind, a padding byte and the u32 event count.
    if (!Need(12, "a service block header")) return false;
    channels::TChannelKey key;
    key.SID = r_.u16le();
    key.TID = r_.u16le();
    key.NID = r_.u16le();
    key.Kind = r_.u8();
    // The padding byte is skipped unchecked.
    r_.skip(1);  // always 0
    const uint32_t count = r_.u32le();
    // The block is announced before its events, so a collector can open it first.
    if (visitor_.onBlock) visitor_.onBlock(key);
    // Nothing is reserved from the count: a hostile count ends at the file's end.
    for (uint32_t i = 0; i < count; ++i) {
      TEPGClass e;
      e.key = key;
      if (!ReadEvent(e)) return false;
      if (visitor_.onEvent) visitor_.onEvent(std::move(e));
    }
    return true;
  }

  bool ReadEvent(TEPGClass& e) {
    // 20 bytes: id 4, start 8, duration 8; each text block checks its own length.
    if (!Need(20, "an event")) return false;
    e.eventId = r_.u32le();
    e.start = F64(r_);
    e.duration = F64(r_);
    if (!ReadTextBlock(e.titles, "titles") || !ReadTextBlock(e.shortTexts, "short texts") ||
        !ReadTextBlock(e.descriptions, "descriptions"))
      return false;
    // Charset, genre and the u32 extension size.
    if (!Need(6, "an event")) return false;
    e.charset = r_.u8();
    e.genre = r_.u8();
    const uint32_t size = r_.u32le();
    // Size 0 means no extension: no components, no ratings, PIL 0.
    if (size == 0) return true;
    if (!r_.has(size)) return Fail("extension size " + std::to_string(size) + " runs past the end of the file");
    const size_t extensionStart = r_.position();
    // The extension is parsed through its own cursor limited to size bytes, so a bad count inside
    // it cannot read past the extension.
    core::ByteReader ext = r_.sub(size);
    return ReadExtension(ext, extensionStart, e);
  }

  bool ReadTextBlock(TTextArray& texts, const char* what) {
    if (!Need(4, what)) return false;
    const uint32_t length = r_.u32le();
    // The limit is checked before Need, so an oversized length reports the limit rather than the
    // end of the file.
    if (length > kMaxTextBlock)
      return Fail("text block length " + std::to_string(length) + " (" + what + ") exceeds " +
                  std::to_string(kMaxTextBlock));
    if (!Need(length, what)) return false;
    texts = TTextArray::FromTagged(r_.chars(length));
    return true;
  }

  // x covers the extension only; start is its offset in the file.
  bool ReadExtension(core::ByteReader& x, size_t start, TEPGClass& e) {
    // Reported offsets are file offsets: the extension's start plus the position inside it.
    auto fail = [&](const std::string& what) { return Fail(what, start + x.position()); };
    if (!x.has(4)) return fail("extension ends before its component count");
    const uint32_t components = x.u32le();
    if (components > kMaxComponents) return fail("component count " + std::to_string(components) + " exceeds 255");
    for (uint32_t i = 0; i < components; ++i) {
      // 10 bytes: three single-byte fields, three language bytes and the u32 text length.
      if (!x.has(10)) return fail("extension ends inside a component");
      tComponentRec c;
      c.stream_content = x.u8();
      c.component_type = x.u8();
      c.component_tag = x.u8();
      ReadChars(x, c.language);
      const uint32_t length = x.u32le();
      if (!x.has(length)) return fail("component text length " + std::to_string(length) + " runs past the extension");
      c.text = std::string(x.chars(length));
      e.components.push_back(std::move(c));
    }
    if (!x.has(4)) return fail("extension ends before its rating count");
    const uint32_t ratings = x.u32le();
    if (ratings > kMaxRatings) return fail("rating count " + std::to_string(ratings) + " exceeds 255");
    // One check covers every rating at 4 bytes each, e.g. 3 ratings need 12.
    if (!x.has(size_t{ratings} * 4)) return fail("extension ends inside the ratings");
    for (uint32_t i = 0; i < ratings; ++i) {
      TRatingRec rr;
      rr.rating = x.u8();
      ReadChars(x, rr.country);
      e.ratings.push_back(rr);
    }
    // An extension that ends right after the ratings is accepted, with PIL left 0.
    if (x.atEnd()) return true;  // written before the marker existed
    if (!x.has(4)) return fail("extension ends inside its marker");
    // A zero marker ends the extension; any non-zero value is followed by the PIL.
    if (x.u32le() == 0) return true;
    if (!x.has(8)) return fail("extension ends inside the PIL");
    e.PIL = x.u32le();
    const uint32_t remainder = x.u32le();
    if (remainder > kMaxExtensionRemainder)
      return fail("extension remainder " + std::to_string(remainder) + " exceeds " +
                  std::to_string(kMaxExtensionRemainder));
    // The remainder is only checked to be present, not read; bytes after it within the extension
    // are ignored too.
    if (!x.has(remainder)) return fail("extension remainder runs past the extension");
    return true;
  }

  static void ReadChars(core::ByteReader& r, std::array<char, 3>& out) {
    // Callers have already checked that three bytes are left.
    const auto chars = r.chars(out.size());
    std::copy(chars.begin(), chars.end(), out.begin());
  }

  core::ByteReader r_;
  // Held by reference, so a reader lives only inside ReadEPGFile's call.
  const TEPGFileVisitor& visitor_;
  std::string error_;
};

}  // namespace

void AppendEPGFileHeader(std::string& out, double utcOffset) {
  // Ten bytes: the magic and the UTC offset, in the order Parse checks them.
  PutU16(out, kEPGFileMagic);
  PutF64(out, utcOffset);
}

void AppendServiceBlockHeader(std::string& out, const channels::TChannelKey& key, uint32_t eventCount) {
  PutU16(out, key.SID);
  PutU16(out, key.TID);
  PutU16(out, key.NID);
  PutU8(out, key.Kind);
  // The padding byte ReadBlock skips; the layout matches its 12-byte header.
  PutU8(out, 0);
  PutU32(out, eventCount);
}

void AppendEvent(std::string& out, const TEPGClass& e) {
  // Field order mirrors ReadEvent exactly.
  PutU32(out, e.eventId);
  PutF64(out, e.start);
  PutF64(out, e.duration);
  PutTextBlock(out, e.titles, e.charset);
  PutTextBlock(out, e.shortTexts, e.charset);
  PutTextBlock(out, e.descriptions, e.charset);
  PutU8(out, e.charset);
  PutU8(out, e.genre);
  PutExtension(out, e);
}

size_t EventFileSize(const TEPGClass& e) {
  // id, start, duration, three text lengths, charset, genre, extension size;
  // component and rating counts, marker, PIL, remainder size.
  constexpr size_t kFixed = 4 + 8 + 8 + 3 * 4 + 1 + 1 + 4;
  constexpr size_t kExtensionFixed = 4 + 4 + 4 + 4 + 4;
  constexpr size_t kComponentFixed = 3 + 3 + 4;
  constexpr size_t kRatingSize = 4;
  size_t n = kFixed + kExtensionFixed;
  // Each text counts at most kMaxTextBlock, matching the cut PutTextBlock makes.
  for (const TTextArray* t : {&e.titles, &e.shortTexts, &e.descriptions}) n += std::min(t->TaggedLength(), kMaxTextBlock);
  const size_t components = std::min(e.components.size(), kMaxComponents);
  for (size_t i = 0; i < components; ++i) n += kComponentFixed + e.components[i].text.size();
  return n + std::min(e.ratings.size(), kMaxRatings) * kRatingSize;
}

std::string SerializeEPGFile(double utcOffset, const std::vector<TEPGFileBlock>& blocks) {
  std::string out;
  AppendEPGFileHeader(out, utcOffset);
  for (const auto& block : blocks) {
    // The count written is the number of events in the block, so every event in the block is
    // written after it.
    AppendServiceBlockHeader(out, block.key, static_cast<uint32_t>(block.events.size()));
    for (const auto& e : block.events) AppendEvent(out, e);
  }
  return out;
}

TEPGFileStatus ReadEPGFile(std::span<const uint8_t> bytes, const TEPGFileVisitor& visitor) {
  return TEPGFileReader(bytes, visitor).Parse();
}

TEPGFileParse ParseEPGFile(std::span<const uint8_t> bytes) {
  TEPGFileParse parsed;
  TEPGFileVisitor collect;
  // Each block header opens a new block; events go to the last one, which relies on ReadBlock
  // calling onBlock before any of its events.
  collect.onBlock = [&](const channels::TChannelKey& key) { parsed.blocks.push_back({key, {}}); };
  collect.onEvent = [&](TEPGClass&& e) { parsed.blocks.back().events.push_back(std::move(e)); };
  // Only the status part of parsed is overwritten; the collected blocks stay.
  static_cast<TEPGFileStatus&>(parsed) = ReadEPGFile(bytes, collect);
  // After a failure the partial blocks are dropped, so callers see either the whole file or none
  // of it.
  if (!parsed.ok()) parsed.blocks.clear();
  return parsed;
}

}  // namespace vantoro::epg
