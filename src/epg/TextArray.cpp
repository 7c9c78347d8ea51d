/*
 * Implements the per-language text list and its tagged string form. Set, Find and Pick work on the
 * entries in insertion order; ToTagged and AppendTagged write each entry as an optional
 * five-character marker plus text, with TaggedLength sizing the buffer beforehand. FromTagged
 * reverses this by splitting at every "<xxx>" marker.
 */
#include "epg/TextArray.h"

#include "si/CharUtils.h"

namespace vantoro::epg {

namespace {

constexpr size_t kLanguageLength = 3;
// "<" + three characters + ">".
constexpr size_t kMarkerLength = kLanguageLength + 2;

// Callers pass an i inside s; the second check keeps the index of the closing '>' inside s before
// it is read. For example, in "<eng>Hi" a marker starts at 0 because s[4] is '>'.
bool IsMarkerAt(std::string_view s, size_t i) {
  return s[i] == '<' && i + kMarkerLength - 1 < s.size() && s[i + kMarkerLength - 1] == '>';
}

// A static empty string, so Pick can return a reference when there are no entries.
const std::string kNoText;

}  // namespace

void TTextArray::Set(std::string_view language, std::string text) {
  // A language of the wrong length becomes the empty one, so it replaces or creates the entry
  // without a language.
  if (language.size() != kLanguageLength) language = {};
  for (auto& e : entries_) {
    if (e.language == language) {
      e.text = std::move(text);
      return;
    }
  }
  entries_.push_back({std::string(language), std::move(text)});
}

const std::string* TTextArray::Find(std::string_view language) const {
  for (const auto& e : entries_)
    if (e.language == language) return &e.text;
  return nullptr;
}

const std::string& TTextArray::Pick(std::string_view preferredLanguage) const {
  if (entries_.empty()) return kNoText;
  // With a single entry, its language is not checked; entries without a language never match the
  // preferred one.
  if (entries_.size() > 1) {
    const std::string wanted = si::NormaliseLanguage(preferredLanguage);
    for (const auto& e : entries_)
      if (!e.language.empty() && si::NormaliseLanguage(e.language) == wanted) return e.text;
  }
  return entries_.front().text;
}

std::string TTextArray::ToTagged() const {
  std::string out;
  // Reserving the exact length lets AppendTagged write without reallocating.
  out.reserve(TaggedLength());
  AppendTagged(out);
  return out;
}

void TTextArray::AppendTagged(std::string& out) const {
  for (const auto& e : entries_) {
    if (!e.language.empty()) {
      out += '<';
      out += e.language;
      out += '>';
    }
    out += e.text;
  }
}

size_t TTextArray::TaggedLength() const {
  size_t n = 0;
  // Each entry with a language costs kMarkerLength (5) extra; for example "<eng>Hi" gives 5+2=7.
  for (const auto& e : entries_) n += (e.language.empty() ? 0 : kMarkerLength) + e.text.size();
  return n;
}

TTextArray TTextArray::FromTagged(std::string_view tagged) {
  TTextArray a;
  size_t textStart = 0;
  std::string language;
  bool open = false;  // an entry has begun (a marker, or text before the first one)
  for (size_t i = tagged.find('<'); i != std::string_view::npos; i = tagged.find('<', i + 1)) {
    if (!IsMarkerAt(tagged, i)) continue;
    // Text before the first marker becomes a language-less entry only when it is non-empty. For
    // example, "Hello<eng>Hi" pushes {"", "Hello"} here, then {"eng", "Hi"} after the loop.
    if (open || i > textStart) a.entries_.push_back({language, std::string(tagged.substr(textStart, i - textStart))});
    language = std::string(tagged.substr(i + 1, kLanguageLength));
    textStart = i + kMarkerLength;
    open = true;
    // The loop's find starts at i+1, so the search resumes right after the marker's '>'.
    i = textStart - 1;
  }
  // An empty input yields no entries, while a trailing marker with no text still yields one empty
  // entry, such as "<eng>".
  if (open || textStart < tagged.size()) a.entries_.push_back({language, std::string(tagged.substr(textStart))});
  return a;
}

}  // namespace vantoro::epg
