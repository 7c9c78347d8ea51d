/*
 * Keeps an INI file as a list of lines, each holding its raw text, its own line break and, for key
 * lines, the key and value. Parse fills the preamble and the sections, and sectionIndex_ maps each
 * lower-case section name to positions in sections_. AddSection keeps that index current, and it
 * is rebuilt after sections are erased. Lookups go through the index. Writes edit or insert raw
 * lines and set modified_, and Serialize joins the lines back into text. LoadIniFile and
 * SaveIniFile connect this to ReadWholeFile and WriteFileAtomically.
 */
#include "core/IniDocument.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/AtomicFile.h"
#include "core/CodePage.h"
#include "core/Text.h"

namespace vantoro::core {

namespace {

// The UTF-8 byte-order mark.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The size limit handed to ReadWholeFile when loading.
constexpr size_t kMaxIniBytes = 16u << 20;

// "[]" also counts as a header; its section name is empty.
bool IsHeader(std::string_view t) { return t.size() >= 2 && t.front() == '[' && t.back() == ']'; }

// Names and values as they will read back: trimmed, and without line breaks,
// which would otherwise start new lines (or sections) in the file.
std::string OneLine(std::string_view s) {
  // "a\r\nb" becomes "a  b", so a written value cannot start a line such as "[x]" in the file.
  std::string out(Trim(s));
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument doc;
  // The mark is removed before decoding and kept in bom_, so Serialize writes it back.
  if (bytes.substr(0, kBom.size()) == kBom) {
    doc.bom_ = kBom;
    bytes.remove_prefix(kBom.size());
  }
  // Decoding runs before splitting, so a file in the legacy code page comes back from Serialize as
  // UTF-8 text.
  const std::string text = DecodeLegacyText(bytes);

  // Each line keeps its own line break, so files with mixed breaks (hand
  // edits) come back unchanged.
  size_t start = 0;
  bool firstBreak = true;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    Line line;
    if (nl == std::string::npos) {
      line.raw = text.substr(start);
      start = text.size();
    } else {
      // For "k=1\r\n" the newline is at 4, so end is 3, raw is "k=1", eol is "\r\n" and the next
      // line starts at 5.
      const size_t end = (nl > start && text[nl - 1] == '\r') ? nl - 1 : nl;
      line.raw = text.substr(start, end - start);
      line.eol = text.substr(end, nl + 1 - end);
      start = nl + 1;
      // eol_ takes the break of the first line that has one; a file with no line break keeps the
      // "\r\n" default.
      if (firstBreak) doc.eol_ = line.eol;
      firstBreak = false;
    }

    const std::string_view t = Trim(line.raw);
    if (IsHeader(t)) {
      // "[ Main ]" gives the name "Main"; the header line itself is kept raw for Serialize.
      doc.AddSection({std::string(Trim(t.substr(1, t.size() - 2))), std::move(line), {}});
      continue;
    }
    // Lines before the first header are never keys, even when they hold "=".
    if (doc.sections_.empty()) {
      doc.preamble_.push_back(std::move(line));
      continue;
    }
    const size_t eq = t.find('=');
    // Lines starting with ";" are comments; the key ends at the first "=", so "a=b=c" has key "a"
    // and value "b=c".
    if (!t.empty() && t.front() != ';' && eq != std::string_view::npos) {
      line.key = std::string(Trim(t.substr(0, eq)));
      line.value = std::string(Trim(t.substr(eq + 1)));
      // "=value" has no key name; keep it as a plain line.
      if (line.key.empty()) line.value.clear();
    }
    doc.sections_.back().lines.push_back(std::move(line));
  }
  return doc;
}

std::string IniDocument::Serialize() const {
  std::vector<const Line*> lines;
  for (const auto& p : preamble_) lines.push_back(&p);
  for (const auto& s : sections_) {
    lines.push_back(&s.header);
    for (const auto& l : s.lines) lines.push_back(&l);
  }
  std::string out = bom_;
  for (size_t i = 0; i < lines.size(); ++i) {
    out.append(lines[i]->raw);
    // Only the last line may go without a line break; one that was last in the
    // file but has lines added after it gets one.
    const bool last = i + 1 == lines.size();
    // A line added after a former last line with an empty eol gets the document's eol_, so the two
    // lines do not run together.
    out.append(lines[i]->eol.empty() && !last ? eol_ : lines[i]->eol);
  }
  return out;
}

const std::vector<size_t>& IniDocument::SectionsNamed(std::string_view section) const {
  // A static empty list lets a missing name return a reference like a found one.
  static const std::vector<size_t> kNone;
  auto it = sectionIndex_.find(ToLowerAscii(section));
  return it == sectionIndex_.end() ? kNone : it->second;
}

void IniDocument::AddSection(Section s) {
  // The position is recorded before the push, so it is the index the new section gets.
  sectionIndex_[ToLowerAscii(s.name)].push_back(sections_.size());
  sections_.push_back(std::move(s));
}

// Erasing sections shifts the later positions, so the whole index is rebuilt from sections_.
void IniDocument::RebuildSectionIndex() {
  sectionIndex_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) sectionIndex_[ToLowerAscii(sections_[i].name)].push_back(i);
}

// Sections of the name are searched in file order and the first matching key line wins, so Get and
// the Read methods see a key's first occurrence.
const IniDocument::Line* IniDocument::FindLine(std::string_view section, std::string_view key) const {
  for (size_t i : SectionsNamed(section)) {
    for (const auto& l : sections_[i].lines)
      if (!l.key.empty() && EqualsIgnoreCase(l.key, key)) return &l;
  }
  return nullptr;
}

IniDocument::Line* IniDocument::FindLine(std::string_view section, std::string_view key) {
  return const_cast<Line*>(std::as_const(*this).FindLine(section, key));
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  if (const Line* l = FindLine(section, key)) return l->value;
  return std::nullopt;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  const std::string name = OneLine(section);
  const std::string k = OneLine(key);
  const std::string v = OneLine(value);
  if (k.empty()) return;  // a line "=value" would not read back as a key
  // An existing line is rewritten as key=value in its stored key spelling, so its spacing changes;
  // an unchanged value returns without marking the document modified.
  if (Line* l = FindLine(name, k)) {
    if (l->value == v) return;
    l->value = v;
    l->raw = l->key + "=" + v;
    modified_ = true;
    return;
  }
  modified_ = true;
  Line line{k + "=" + v, eol_, k, v};
  const auto& named = SectionsNamed(name);
  // When a section name appears more than once, a new key goes into the last of them.
  Section* target = named.empty() ? nullptr : &sections_[named.back()];
  if (!target) {
    // A new section at the end, separated from the text before by an empty line.
    const Line* last = nullptr;
    if (!sections_.empty())
      last = sections_.back().lines.empty() ? &sections_.back().header : &sections_.back().lines.back();
    else if (!preamble_.empty())
      last = &preamble_.back();
    // A blank separator is added only when the text before the new section does not already end in
    // a blank line.
    if (last && !Trim(last->raw).empty())
      (sections_.empty() ? preamble_ : sections_.back().lines).push_back({"", eol_, "", ""});
    AddSection({name, {"[" + name + "]", eol_, "", ""}, {}});
    sections_.back().lines.push_back(std::move(line));
    sections_.back().lines.push_back({"", eol_, "", ""});
    return;
  }
  // After the last key line, so trailing comments and blank lines stay behind the keys.
  auto& lines = target->lines;
  // If the section has no key lines, at stays 0 and the key becomes its first line.
  size_t at = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].key.empty()) at = i + 1;
  lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), std::move(line));
}

bool IniDocument::HasSection(std::string_view section) const { return !SectionsNamed(section).empty(); }

bool IniDocument::HasKey(std::string_view section, std::string_view key) const {
  return FindLine(section, key) != nullptr;
}

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> names;
  for (const auto& s : sections_) {
    bool seen = false;
    // Duplicate names are dropped by a linear scan, keeping the first spelling.
    for (const auto& n : names) seen = seen || EqualsIgnoreCase(n, s.name);
    if (!seen) names.push_back(s.name);
  }
  return names;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  for (size_t i : SectionsNamed(section)) {
    for (const auto& l : sections_[i].lines) {
      if (l.key.empty()) continue;
      bool seen = false;
      for (const auto& k : keys) seen = seen || EqualsIgnoreCase(k, l.key);
      if (!seen) keys.push_back(l.key);
    }
  }
  return keys;
}

bool IniDocument::EraseKey(std::string_view section, std::string_view key) {
  bool erased = false;
  // Every section of the name is searched, so all copies of the key are removed.
  for (size_t i : SectionsNamed(section)) {
    erased |= std::erase_if(sections_[i].lines, [&](const Line& l) {
                return !l.key.empty() && EqualsIgnoreCase(l.key, key);
              }) > 0;
  }
  modified_ |= erased;
  return erased;
}

bool IniDocument::EraseSection(std::string_view section) {
  // Every section of the name goes, with all its lines, comments included.
  const bool erased =
      std::erase_if(sections_, [&](const Section& s) { return EqualsIgnoreCase(s.name, section); }) > 0;
  if (erased) RebuildSectionIndex();
  modified_ |= erased;
  return erased;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
  if (const Line* l = FindLine(section, key)) return l->value;
  return std::string(def);
}

int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const Line* l = FindLine(section, key);
  if (!l) return def;
  return ParseIniInteger(l->value).value_or(def);
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool def) const {
  const Line* l = FindLine(section, key);
  if (!l) return def;
  // A value such as "yes" does not parse as an integer and gives def.
  auto v = ParseIniInteger(l->value);
  return v ? *v != 0 : def;
}

double IniDocument::ReadFloat(std::string_view section, std::string_view key, double def) const {
  const Line* l = FindLine(section, key);
  if (!l) return def;
  return ParseIniFloat(l->value).value_or(def);
}

void IniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  Set(section, key, value);
}

void IniDocument::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  // Only the low 32 bits are kept: 4294967295 is stored as "-1" and 4294967301 as "5".
  Set(section, key, std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value))));
}

void IniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
  Set(section, key, value ? "1" : "0");
}

void IniDocument::WriteFloat(std::string_view section, std::string_view key, double value) {
  Set(section, key, FormatIniFloat(value));
}

std::optional<int32_t> ParseIniInteger(std::string_view value) {
  std::string_view s = value;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // "$" marks hex of up to 8 digits: "$FFFFFFFF" gives -1 and "-$10" gives -16. from_chars takes
  // no sign here, so "$-5" fails.
  if (!s.empty() && s[0] == '$') {
    s.remove_prefix(1);
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    const auto signedValue = static_cast<int32_t>(v);
    return negative ? static_cast<int32_t>(0u - v) : signedValue;
  }
  // A second sign such as "--5" or "+-5" is refused; otherwise the original text, sign included,
  // goes to ParseInt32.
  if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
  return ParseInt32(value);
}

std::optional<double> ParseIniFloat(std::string_view value) {
  std::string s(value);
  // Every comma becomes a point, so "1,5" reads as 1.5.
  for (char& c : s)
    if (c == ',') c = '.';
  if (s.empty()) return std::nullopt;
  const char* begin = s.data();
  // from_chars takes no "+"; skip one, but not in front of a "-".
  if (*begin == '+' && s.size() > 1 && s[1] != '-') ++begin;
  double v = 0;
  auto [p, ec] = std::from_chars(begin, s.data() + s.size(), v);
  // Trailing text, an out-of-range value such as "1e999", and "inf" or "nan" all give nullopt.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string FormatIniFloat(double value) {
  char buf[64];
  // Up to 15 significant digits in shortest form: 0.1 gives "0.1", 100.0 gives "100" and 1e20
  // gives "1e+20".
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

Status LoadIniFile(const std::filesystem::path& path, IniDocument& doc) {
  std::string bytes;
  // On a read failure doc is left as it was.
  if (Status s = ReadWholeFile(path, bytes, kMaxIniBytes); !s) return s;
  doc = IniDocument::Parse(bytes);
  return Status::Ok();
}

Status SaveIniFile(const std::filesystem::path& path, const IniDocument& doc) {
  // modified() is left as it was; the caller decides when to clear it.
  return WriteFileAtomically(path, doc.Serialize());
}

}  // namespace vantoro::core
