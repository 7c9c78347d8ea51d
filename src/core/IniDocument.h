#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Status.h"

namespace vantoro::core {

// The INI text every configuration file of the program is kept in.
//
// Section and key names compare without regard to ASCII case. Reading trims
// each line; "[name]" starts a section; inside a section a line with "=" is a
// key line (key before the first "=", value after it, both trimmed). Lines
// before the first section, comments, blank lines and lines without "=" are
// not keys, but they are kept where they stand, so a file that is read and
// written back without changes comes out byte for byte as it went in, and a
// changed key only rewrites its own line. New keys go after the last key of
// their section, new sections at the end, each followed by an empty line.
class IniDocument {
 public:
  // Bytes that are not valid UTF-8 are taken as the legacy code page.
  static IniDocument Parse(std::string_view bytes);
  std::string Serialize() const;

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  void Set(std::string_view section, std::string_view key, std::string_view value);
  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const;
  // Section names in order of first appearance, as first spelled.
  std::vector<std::string> Sections() const;
  // Key names of a section in file order (a key repeated in the file is listed once).
  std::vector<std::string> Keys(std::string_view section) const;
  // Removes every line of the key; true when there was one.
  bool EraseKey(std::string_view section, std::string_view key);
  bool EraseSection(std::string_view section);

  // Typed access: a missing key or a value that does not convert gives def.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // Decimal, or hexadecimal after "$"; 32-bit signed.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // An integer; any value other than 0 is true.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // Decimal separator "." or ",".
  double ReadFloat(std::string_view section, std::string_view key, double def) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Stores the low 32 bits as a signed decimal number.
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Up to 15 significant digits with "." ("100" for 100.0).
  void WriteFloat(std::string_view section, std::string_view key, double value);

  // True once a write changed the text.
  bool modified() const { return modified_; }
  void clearModified() { modified_ = false; }

 private:
  struct Line {
    std::string raw;    // the line as it stands in the file, without its line break
    std::string eol;    // its line break: "\r\n", "\n", or empty for a last line without one
    std::string key;    // empty for lines that are not key lines
    std::string value;
  };
  struct Section {
    std::string name;
    Line header;
    std::vector<Line> lines;
  };

  const Line* FindLine(std::string_view section, std::string_view key) const;
  Line* FindLine(std::string_view section, std::string_view key);
  // Positions in sections_ of the sections of this name (a name may appear
  // twice); lookups go through it so large files (thousands of channel
  // sections) are not searched from the top for every key.
  const std::vector<size_t>& SectionsNamed(std::string_view section) const;
  void AddSection(Section s);
  void RebuildSectionIndex();

  std::string bom_;
  std::vector<Line> preamble_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, std::vector<size_t>> sectionIndex_;  // lower-case name → positions
  // Line break for new lines: the one the file's first line ends with.
  std::string eol_ = "\r\n";
  bool modified_ = false;
};

// Parses "value" as the INI integer form ("$" hex allowed).
std::optional<int32_t> ParseIniInteger(std::string_view value);
std::optional<double> ParseIniFloat(std::string_view value);
std::string FormatIniFloat(double value);

// Loading and saving through the atomic writer; at most 16 MiB are read.
Status LoadIniFile(const std::filesystem::path& path, IniDocument& doc);
Status SaveIniFile(const std::filesystem::path& path, const IniDocument& doc);

}  // namespace vantoro::core
