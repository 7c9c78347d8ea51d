#include "si/CharTables.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/CodePage.h"
#include "core/Utf8.h"

namespace vantoro::si {

namespace {

using SingleByteTable = std::array<char32_t, 256>;

// Single-byte tables are read once from iconv into arrays: decoding then
// needs no lock and no iconv call per string, and a byte the code page leaves
// undefined becomes U+FFFD instead of failing the whole string.
SingleByteTable BuildTable(const char* charset) {
  SingleByteTable t{};
  for (unsigned b = 0; b < 256; ++b) {
    t[b] = b;
    if (b < 0x80) continue;
    const char c = static_cast<char>(b);
    const auto utf8 = core::ToUtf8(std::string_view(&c, 1), charset);
    size_t pos = 0;
    t[b] = utf8 && !utf8->empty() ? core::NextCodePoint(*utf8, pos) : core::kReplacementChar;
  }
  return t;
}

constexpr int kIso8859Parts = 16;

const SingleByteTable* Iso8859Table(int part) {
  static const auto tables = [] {
    std::array<SingleByteTable, kIso8859Parts + 1> all{};
    for (int p = 1; p <= kIso8859Parts; ++p) {
      if (p == 12) continue;
      all[p] = BuildTable(("ISO-8859-" + std::to_string(p)).c_str());
    }
    return all;
  }();
  if (part < 1 || part > kIso8859Parts || part == 12) return nullptr;
  return &tables[part];
}

// The legacy code page's table, made again when the user chose another.
std::shared_ptr<const SingleByteTable> LegacyTable() {
  static std::mutex mutex;
  static std::string name;
  static std::shared_ptr<const SingleByteTable> table;
  const std::string wanted = core::LegacyCodePage();
  std::lock_guard lock(mutex);
  if (!table || name != wanted) {
    table = std::make_shared<const SingleByteTable>(BuildTable(wanted.c_str()));
    name = wanted;
  }
  return table;
}

const char* CharsetName(DoubleByteCodePage cp) {
  switch (cp) {
    case DoubleByteCodePage::Korean949: return "CP949";
    case DoubleByteCodePage::Chinese936: return "CP936";
    case DoubleByteCodePage::Chinese950: return "CP950";
  }
  return "CP936";
}

void PutUtf8(std::string_view utf8, TextSink& sink) {
  size_t pos = 0;
  while (pos < utf8.size()) sink.Put(core::NextCodePoint(utf8, pos));
}

std::string_view AsChars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool DecodeIso8859(std::span<const uint8_t> bytes, int part, TextSink& sink) {
  const SingleByteTable* table = Iso8859Table(part);
  if (!table) return false;
  for (uint8_t b : bytes) sink.Put((*table)[b]);
  return true;
}

void DecodeUtf8(std::span<const uint8_t> bytes, TextSink& sink) { PutUtf8(AsChars(bytes), sink); }

void DecodeUtf16Be(std::span<const uint8_t> bytes, TextSink& sink) {
  ForEachUtf16BeCodePoint(bytes, [&](char32_t cp) { sink.Put(cp); });
}

namespace {

// A run of two-byte text without control codes: one conversion for the run;
// if some character is not in the code page, each bad character becomes
// U+FFFD and the rest still converts.
void PutDoubleByteRun(std::span<const uint8_t> bytes, const char* charset, TextSink& sink) {
  if (bytes.empty()) return;
  if (auto utf8 = core::ToUtf8(AsChars(bytes), charset)) {
    PutUtf8(*utf8, sink);
    return;
  }
  // In all three code pages a lead byte is 0x81–0xFE and its trail byte is
  // at least 0x40; anything else stands alone.
  for (size_t i = 0; i < bytes.size();) {
    const bool pair = bytes[i] >= 0x81 && bytes[i] <= 0xFE && i + 1 < bytes.size() && bytes[i + 1] >= 0x40;
    const size_t n = pair ? 2 : 1;
    if (auto utf8 = core::ToUtf8(AsChars(bytes.subspan(i, n)), charset))
      PutUtf8(*utf8, sink);
    else
      sink.Put(core::kReplacementChar);
    i += n;
  }
}

}  // namespace

void DecodeDoubleByte(std::span<const uint8_t> bytes, DoubleByteCodePage codePage, TextSink& sink) {
  const char* charset = CharsetName(codePage);
  // The two-byte tables carry the DVB control codes as E0 80 … E0 9F (E0 8A
  // is the line break). They are taken out before conversion: in GBK the same
  // pair is a character, in the other code pages it would be an error.
  sink.setUnicodeControls(true);
  size_t runStart = 0;
  for (size_t i = 0; i < bytes.size();) {
    const bool lead = bytes[i] >= 0x81 && bytes[i] <= 0xFE && i + 1 < bytes.size() && bytes[i + 1] >= 0x40;
    if (lead && bytes[i] == 0xE0 && bytes[i + 1] >= 0x80 && bytes[i + 1] < 0xA0) {
      PutDoubleByteRun(bytes.subspan(runStart, i - runStart), charset, sink);
      sink.Put(0xE000 | bytes[i + 1]);
      i += 2;
      runStart = i;
      continue;
    }
    i += lead ? 2 : 1;
  }
  PutDoubleByteRun(bytes.subspan(runStart), charset, sink);
}

void DecodeHostCodePage(std::span<const uint8_t> bytes, TextSink& sink) {
  if (core::IsValidUtf8(AsChars(bytes))) {
    DecodeUtf8(bytes, sink);
    return;
  }
  const std::shared_ptr<const SingleByteTable> table = LegacyTable();
  for (uint8_t b : bytes) sink.Put(b < 0xA0 ? char32_t(b) : (*table)[b]);
}

}  // namespace vantoro::si
