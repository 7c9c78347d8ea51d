#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantoro::epg {

// One text of an event in one language: a 3-character code, or none.
struct TTextRec {
  std::string language;
  std::string text;
  bool operator==(const TTextRec&) const = default;
};

// An event's titles, short texts or descriptions, one entry per language.
//
// Its stored form ("tagged text") writes each entry as "<" + language + ">"
// and its text, or the bare text for an entry without a language. Reading
// splits at every "<" whose ">" follows four characters later, so an entry
// without a language survives only as the first one, and a text that itself
// holds such a marker comes back split; the file keeps this form as it is.
class TTextArray {
 public:
  // Replaces the entry with exactly this language (the empty one included)
  // or appends one. A language that is not three characters long is stored
  // as none, since the tagged form could not carry it.
  void Set(std::string_view language, std::string text);
  // The entry's text, or nullptr.
  const std::string* Find(std::string_view language) const;
  // One entry: its text; several: the one in the preferred language (ISO
  // 639-2 variants and case ignored), else the first; none: empty.
  const std::string& Pick(std::string_view preferredLanguage) const;

  const std::vector<TTextRec>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }
  size_t Count() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

  std::string ToTagged() const;
  void AppendTagged(std::string& out) const;
  // Length of ToTagged() without building it.
  size_t TaggedLength() const;
  static TTextArray FromTagged(std::string_view tagged);

  bool operator==(const TTextArray&) const = default;

 private:
  std::vector<TTextRec> entries_;
};

}  // namespace vantoro::epg
