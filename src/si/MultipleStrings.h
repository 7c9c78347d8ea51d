#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/ByteReader.h"

namespace vantoro::si {

// One string of an ATSC multiple_string_structure.
struct TMultipleStringStructure {
  std::string language;  // ISO 639 code, lower case
  std::string text;      // UTF-8; the segments of the string joined
  bool operator==(const TMultipleStringStructure&) const = default;
};

// A decoded ATSC multiple_string_structure (A/65): one text per language.
class TMultipleString {
 public:
  // Reads the structure at the cursor. Every count and length is checked
  // against what is left; at the first that overruns, reading stops with the
  // cursor marked overrun, the strings read so far are kept (a cut one with
  // the segments it had) and complete() is false.
  static TMultipleString Read(core::ByteReader& r);
  static TMultipleString Parse(std::span<const uint8_t> bytes);

  size_t Count() const { return strings_.size(); }
  // (language, text); an empty pair when index is out of range.
  std::pair<std::string, std::string> Item(size_t index) const;
  const std::vector<TMultipleStringStructure>& strings() const { return strings_; }
  bool complete() const { return complete_; }

 private:
  std::vector<TMultipleStringStructure> strings_;
  bool complete_ = true;
};

}  // namespace vantoro::si
