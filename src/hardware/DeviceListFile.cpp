#include "hardware/DeviceListFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "core/Text.h"
#include "core/Utf8.h"

namespace vantoro::hardware {

namespace {

constexpr std::string_view kLogOrigin = "TDVBDevice";
constexpr std::string_view kInitDevice = "InitDevice";
constexpr int kLogLevel = 0;

// Read when `DeviceType` is missing: the file then names the class by GUID.
constexpr int32_t kNoDeviceType = 255;
constexpr uint8_t kTunerTypeSatellite = 1;
constexpr uint8_t kTunerTypeTerrestrial = 2;

// Class GUIDs by `DeviceType`; the all-zero GUID names the placeholder slots,
// whose first one (2) it resolves to.
constexpr std::array<std::string_view, kDeviceClassCount> kClassIDs = {
    "B533B26E-2056-4ED7-B29C-F03A0484DC6E", "EAFB3270-65C7-4662-99D6-C06D5E009FA3",
    "00000000-0000-0000-0000-000000000000", "4EC0078B-252E-4BC1-9ED5-1041EA160767",
    "A07C842F-2E5B-48FA-BCA5-40E6C163B312", "660E5370-7025-4CEA-BA29-6505724B17BC",
    "21A52359-EAA0-46AD-90E3-154E414DD30A", "45368C44-D228-4E55-AF2D-548FE3BA4B6D",
    "5F6DCDF6-5BA3-4EA6-9ABF-1C3A8A646797", "00000000-0000-0000-0000-000000000000",
};

// Keys the list itself reads and writes; every other key of a section that is
// not an option name belongs to the device class.
constexpr std::array<std::string_view, 22> kBaseKeys = {
    "DeviceType", "ClassID", "TunerType",   "Status",        "Name",          "InstID",
    "DeviceNr",   "Priority", "Tag",        "Retune",        "SkipComponents", "MaxCIChannels",
    "Groups",     "CIName",  "CIID",        "DiSEqCCount",   "Slot",          "SlotFrequency",
    "UnicablePIN", "CAMSleep", "MaxPIDs",   "Vendor",
};

bool IsOptionName(std::string_view key) {
  for (size_t i = 0; i < kHardwareOptionCount; ++i)
    if (core::EqualsIgnoreCase(key, OptionName(static_cast<THardwareOption>(i)))) return true;
  return false;
}

bool IsListKey(std::string_view key) {
  for (auto k : kBaseKeys)
    if (core::EqualsIgnoreCase(key, k)) return true;
  return IsOptionName(key);
}

// A byte-sized field from the file: out-of-range numbers are clamped rather
// than wrapped, so a typo cannot turn into a different valid value.
uint8_t ReadByte(const core::IniDocument& doc, std::string_view section, std::string_view key, uint8_t def) {
  return static_cast<uint8_t>(std::clamp<int32_t>(doc.ReadInteger(section, key, def), 0, 255));
}

// What the document makes of a section name or key when it stores it.
std::string StoredName(std::string_view name) {
  std::string out(core::Trim(name));
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Text that a line of the file holds as it is: no line breaks or other
// control characters (keys and values of a damaged file may have them).
bool IsPlainText(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
}

void ReadSection(TDVBDevice& list, const core::IniDocument& doc, const std::string& section) {
  int32_t type = doc.ReadInteger(section, "DeviceType", kNoDeviceType);
  if (type < 0 || type >= static_cast<int32_t>(kDeviceClassCount)) {
    const auto byClassID = DeviceTypeOfClassID(doc.ReadString(section, "ClassID", ""));
    if (!byClassID) return;
    type = *byClassID;
  }
  const auto deviceType = static_cast<uint8_t>(type);
  const TDeviceClass* cls = list.Classes().ClassOf(deviceType);
  if (!cls) return;

  TDeviceConfig e;
  cls->InitEntry(e);
  e.DeviceClass = cls;
  e.DeviceType = deviceType;
  e.Key = DeviceKeyOfSection(deviceType, section);
  e.Options = 0;
  for (size_t i = 0; i < kHardwareOptionCount; ++i) {
    const auto o = static_cast<THardwareOption>(i);
    if (doc.ReadBool(section, OptionName(o), false)) e.SetOption(o, true);
  }
  e.TunerType = ReadByte(doc, section, "TunerType", 1);
  e.Status = ReadByte(doc, section, "Status", 0);
  e.Name = doc.ReadString(section, "Name", "");
  e.InstID = doc.ReadString(section, "InstID", "");
  e.DeviceNr = doc.ReadInteger(section, "DeviceNr", -1);
  e.Priority = doc.ReadInteger(section, "Priority", 2);
  e.Tag = doc.ReadInteger(section, "Tag", 0);
  e.Retune = doc.ReadInteger(section, "Retune", 0);
  e.SkipComponents = ReadByte(doc, section, "SkipComponents", 0);
  e.MaxCIChannels = ReadByte(doc, section, "MaxCIChannels", 1);
  e.Groups = ReadByte(doc, section, "Groups", 0xFF);
  e.CIName = doc.ReadString(section, "CIName", "");
  e.CIID = doc.ReadString(section, "CIID", "");
  e.DiSEqCCount = doc.ReadInteger(section, "DiSEqCCount", 1);
  e.Slot = ReadByte(doc, section, "Slot", 0);
  e.SlotFrequency = doc.ReadInteger(section, "SlotFrequency", 0);
  e.UnicablePIN = ReadByte(doc, section, "UnicablePIN", e.UnicablePIN);
  e.CAMSleep = doc.ReadInteger(section, "CAMSleep", 0);
  e.MaxPIDs = doc.ReadInteger(section, "MaxPIDs", 0);
  e.Vendor = ReadByte(doc, section, "Vendor", 0);
  if (e.Name.empty() || e.InstID.empty() || e.DeviceNr < 0) return;

  e.ClassKeys.clear();
  for (const auto& key : doc.Keys(section)) {
    if (key.empty() || IsListKey(key) || !IsPlainText(key) || key.front() == '[' || key.front() == ';' || key.front() == ' ')
      continue;
    std::string value = doc.ReadString(section, key, "");
    if (IsPlainText(value)) e.ClassKeys[key] = std::move(value);
  }
  cls->EntryRead(e);

  core::AppLog().LogText(kLogLevel, kLogOrigin, kInitDevice, e.Name);
  list.Insert(std::move(e));
}

void WriteEntry(core::IniDocument& doc, const std::string& section, const TDeviceConfig& e) {
  doc.WriteInteger(section, "DeviceType", e.DeviceType);
  for (size_t i = 0; i < kHardwareOptionCount; ++i) {
    const auto o = static_cast<THardwareOption>(i);
    if (e.HasOption(o)) doc.WriteBool(section, OptionName(o), true);
  }
  doc.WriteInteger(section, "TunerType", e.TunerType);
  doc.WriteInteger(section, "Status", e.Status);
  doc.WriteString(section, "Name", e.Name);
  doc.WriteString(section, "InstID", e.InstID);
  doc.WriteInteger(section, "DeviceNr", e.DeviceNr);
  doc.WriteInteger(section, "Priority", e.Priority);
  doc.WriteInteger(section, "Tag", e.Tag);
  doc.WriteInteger(section, "Retune", e.Retune);
  doc.WriteInteger(section, "SkipComponents", e.SkipComponents);
  if (e.MaxCIChannels > 1) doc.WriteInteger(section, "MaxCIChannels", e.MaxCIChannels);
  doc.WriteInteger(section, "Groups", e.Groups);
  if (!e.CIName.empty()) doc.WriteString(section, "CIName", e.CIName);
  if (!e.CIID.empty()) doc.WriteString(section, "CIID", e.CIID);
  // LNB and Unicable settings mean nothing to other tuner types.
  if (e.TunerType == kTunerTypeSatellite) {
    doc.WriteInteger(section, "DiSEqCCount", e.DiSEqCCount);
    doc.WriteInteger(section, "Slot", e.Slot);
    doc.WriteInteger(section, "SlotFrequency", e.SlotFrequency);
    doc.WriteInteger(section, "UnicablePIN", e.UnicablePIN);
  }
  if (e.CAMSleep > 0) doc.WriteInteger(section, "CAMSleep", e.CAMSleep);
  if (e.MaxPIDs > 0) doc.WriteInteger(section, "MaxPIDs", e.MaxPIDs);
  doc.WriteInteger(section, "Vendor", e.Vendor);
  // A class key may never override what the list writes itself.
  for (const auto& [key, value] : e.ClassKeys)
    if (!IsListKey(key) && !StoredName(key).empty()) doc.WriteString(section, key, value);
}

// Takes the fresh identity of a scanned device into its existing entry,
// keeping what the user configured.
void TakeOver(TDeviceConfig& existing, const TDeviceConfig& fresh) {
  existing.DeviceNr = fresh.DeviceNr;
  existing.Name = fresh.Name;
  existing.InstID = fresh.InstID;
  if (existing.DeviceType == kDeviceTypeBDA && fresh.Vendor != 0) existing.Vendor = fresh.Vendor;
  if ((fresh.TunerType == kTunerTypeSatellite || fresh.TunerType == kTunerTypeTerrestrial) &&
      fresh.HasOption(THardwareOption::DVBS2))
    existing.SetOption(THardwareOption::DVBS2, true);
  existing.SetOption(THardwareOption::AutoLNBOff, fresh.HasOption(THardwareOption::AutoLNBOff));
  if (!fresh.HasOption(THardwareOption::UseHardwareFilter))
    existing.SetOption(THardwareOption::UseHardwareFilter, false);
  if (fresh.HasOption(THardwareOption::StopStream)) existing.SetOption(THardwareOption::StopStream, true);
  if (!fresh.HasOption(THardwareOption::NoStandard)) existing.SetOption(THardwareOption::NoStandard, false);
}

}  // namespace

std::string DeviceSectionName(std::string_view key, size_t occurrence) {
  if (occurrence <= 1) return std::string(key);
  return std::to_string(occurrence) + std::string(key);
}

std::string DeviceKeyOfSection(uint8_t deviceType, std::string_view sectionName) {
  if (deviceType != kDeviceTypeBDA || sectionName.empty() || sectionName.front() == '@')
    return std::string(sectionName);
  size_t digits = 0;
  while (digits < sectionName.size() && std::isdigit(static_cast<unsigned char>(sectionName[digits]))) ++digits;
  if (digits > 0 && digits < sectionName.size() && sectionName[digits] == '@')
    return std::string(sectionName.substr(digits));
  // The prefix is one character, which in the file's text may take several bytes.
  size_t next = 0;
  core::NextCodePoint(sectionName, next);
  return std::string(sectionName.substr(next));
}

std::optional<uint8_t> DeviceTypeOfClassID(std::string_view classID) {
  std::string_view id = core::Trim(classID);
  if (id.size() >= 2 && id.front() == '{' && id.back() == '}') id = id.substr(1, id.size() - 2);
  if (id.size() != 36) return std::nullopt;
  std::string upper;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  for (size_t t = 0; t < kClassIDs.size(); ++t)
    if (kClassIDs[t] == upper) return static_cast<uint8_t>(t);
  return std::nullopt;
}

void ReadDeviceList(TDVBDevice& list, const core::IniDocument& doc) {
  list.Clear();
  for (const auto& section : doc.Sections()) ReadSection(list, doc, section);
}

size_t WriteDeviceList(const TDVBDevice& list, core::IniDocument& doc) {
  for (const auto& section : doc.Sections()) doc.EraseSection(section);

  // Section names compare without case in the file; a hybrid tuner has one
  // entry per tuner type under one key, so repeats get a numeric prefix.
  std::set<std::string> used;
  size_t written = 0;
  for (size_t i = 0; i < list.Count(); ++i) {
    const TDeviceEntry& e = list.EntryAt(i);
    const std::string key = StoredName(e.Key);
    std::optional<std::string> section;
    // A tuner key without "@" loads back only with a one-character prefix,
    // which bounds its repeats; the bound keeps the search finite.
    for (size_t n = 1; n <= list.Count() + 10 && !section; ++n) {
      std::string name = DeviceSectionName(key, n);
      if (used.contains(core::ToLowerAscii(name))) continue;
      if (e.DeviceType == kDeviceTypeBDA && DeviceKeyOfSection(e.DeviceType, name) != key) continue;
      section = std::move(name);
    }
    if (!section) {
      core::AppLog().LogText(kLogLevel, kLogOrigin, "SaveDeviceList", "no section name for " + e.Key);
      continue;
    }
    used.insert(core::ToLowerAscii(*section));
    WriteEntry(doc, *section, e);
    ++written;
  }
  return written;
}

bool LoadDeviceList(TDVBDevice& list, const std::filesystem::path& file) {
  core::IniDocument doc;
  const bool read = core::LoadIniFile(file, doc).ok();
  if (doc.Sections().empty()) core::AppLog().LogText(kLogLevel, kLogOrigin, kInitDevice, "No list found");
  ReadDeviceList(list, doc);
  if (list.Count() == 0) {
    core::AppLog().LogText(kLogLevel, kLogOrigin, kInitDevice, "New Devicelist");
    ScanDevices(list);
    (void)SaveDeviceList(list, file);
  }
  return read;
}

bool SaveDeviceList(const TDVBDevice& list, const std::filesystem::path& file) {
  // Comments before the first section are the user's; keep them.
  core::IniDocument doc;
  if (!core::LoadIniFile(file, doc).ok()) doc = core::IniDocument();
  WriteDeviceList(list, doc);
  const core::Status saved = core::SaveIniFile(file, doc);
  if (!saved.ok()) core::AppLog().LogText(kLogLevel, kLogOrigin, "SaveDeviceList", saved.message());
  return saved.ok();
}

void ScanDevices(TDVBDevice& list) {
  std::vector<TDeviceConfig> fresh;
  // Classes whose scan failed: their entries are kept, as a failed scan says
  // nothing about whether the devices are gone.
  std::array<bool, kDeviceClassCount> failed{};
  for (size_t t = 0; t < kDeviceClassCount; ++t) {
    const TDeviceClass* cls = list.Classes().ClassOf(static_cast<uint8_t>(t));
    if (!cls) continue;
    const size_t before = fresh.size();
    try {
      cls->ScanDevices(fresh);
    } catch (...) {
      fresh.resize(before);
      failed[t] = true;
      core::AppLog().LogText(kLogLevel, kLogOrigin, "ScanDevices", "ScanDevices Error: " + std::to_string(t));
      continue;
    }
    for (size_t i = before; i < fresh.size(); ++i) {
      fresh[i].DeviceClass = cls;
      fresh[i].DeviceType = static_cast<uint8_t>(t);
    }
  }

  for (size_t i = list.Count(); i-- > 0;) {
    // Owners told about a removed device may have changed the list.
    if (i >= list.Count()) continue;
    TDeviceEntry& e = list.EntryAt(i);
    if (!IsScannedDeviceType(e.DeviceType) || failed[e.DeviceType]) continue;
    auto match = std::find_if(fresh.begin(), fresh.end(), [&](const TDeviceConfig& f) {
      return f.DeviceType == e.DeviceType && f.TunerType == e.TunerType && core::EqualsIgnoreCase(f.Key, e.Key);
    });
    if (match == fresh.end()) {
      list.Remove(i);
      continue;
    }
    TakeOver(e, *match);
    fresh.erase(match);
  }

  for (size_t i = 0; i < fresh.size(); ++i) list.Insert(std::move(fresh[i]), static_cast<int>(i));
}

}  // namespace vantoro::hardware
