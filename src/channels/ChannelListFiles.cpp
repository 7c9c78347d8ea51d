// Loading, importing and saving of the channel list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "channels/ChannelFile.h"
#include "channels/ChannelList.h"
#include "core/AtomicFile.h"
#include "core/Text.h"

namespace vantoro::channels {

namespace fs = std::filesystem;

namespace {

// Reads of either file format are capped at 64 MiB.
constexpr size_t kMaxChannelFile = 64u << 20;

std::string LowerExtension(const fs::path& p) { return core::ToLowerAscii(p.extension().string()); }

fs::path WithExtension(fs::path p, const char* ext) {
  p.replace_extension(ext);
  return p;
}

// Adds records as channels; returns the last main channel built.
TBaseChannel* AddRecords(TChannelList& list, std::vector<TChannelFileRecord>& records) {
  TBaseChannel* previousMain = nullptr;
  // previousMain is carried across records so that each flagged variant can attach to the main
  // channel read just before it.
  for (auto& r : records)
    list.AddLoaded(std::make_unique<TBaseChannel>(r.Rec, r.Root, r.Name, r.Category), previousMain);
  return previousMain;
}

TBaseChannel* ReadBinary(TChannelList& list, const fs::path& path) {
  std::string bytes;
  if (!core::ReadWholeFile(path, bytes, kMaxChannelFile)) return nullptr;
  auto contents = ParseChannelFile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return AddRecords(list, contents.records);
}

TBaseChannel* ReadSettingsText(TChannelList& list, const fs::path& path) {
  if (LowerExtension(path) != ".ini") return nullptr;
  std::string text;
  if (!core::ReadWholeFile(path, text, kMaxChannelFile)) return nullptr;
  auto records = ParseChannelSettingsText(text);
  TBaseChannel* last = AddRecords(list, records);
  // A list taken from settings text is marked changed so that the next save writes it in the
  // binary format.
  if (!records.empty()) list.Modified = true;
  return last;
}

}  // namespace

TBaseChannel* TChannelList::LoadChannels(const fs::path& path) {
  // ClearAndFree sets Modified and publishes an empty snapshot; Modified is reset below.
  ClearAndFree();
  TBaseChannel* last = nullptr;
  {
    // Every channel added in this block publishes the snapshot only once, when the block ends.
    TUpdate update(*this);
    const std::string ext = LowerExtension(path);
    if (ext == ".ini" || ext == ".txt") {
      last = ReadSettingsText(*this, path);
    } else if (ext == ".dat") {
      last = ReadBinary(*this, path);
      // If the main file yields no channels (missing, unreadable or empty), the backup written by
      // SaveChannels is tried instead.
      if (Count() == 0) last = ReadBinary(*this, WithExtension(path, ".bak"));
    }
  }
  // Loading is not a change: a list that failed to load must never be
  // written over the file at exit.
  Modified = false;
  return last;
}

TBaseChannel* TChannelList::ImportChannels(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return nullptr;
  TUpdate update(*this);
  // Importing adds to the current list without clearing it, and any extension other than .dat is
  // handed to the settings-text reader.
  if (LowerExtension(path) == ".dat") return ReadBinary(*this, path);
  return ReadSettingsText(*this, path);
}

core::Status TChannelList::SaveChannels(const fs::path& path) {
  if (!Modified) return core::Status::Ok();
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // A file that nobody may write to is reported as an error instead of being replaced.
  if (exists && (st.st_mode & 0222) == 0) return core::Status::Error(path.string() + " is read-only; not saved");
  // With no file on disk and no channels, nothing is written at all.
  if (!exists && Count() == 0) return core::Status::Ok();

  const fs::path tmp = WithExtension(path, ".tmp");
  const fs::path bak = WithExtension(path, ".bak");
  // The new contents go to .tmp first, so a failed write leaves the list file untouched.
  if (core::Status s = core::WriteFileAtomically(tmp, SerializeChannelFile(*this)); !s) return s;
  if (exists) {
    // The old file becomes the backup; linking keeps the list file itself in
    // place until the new one replaces it in one step.
    ::unlink(bak.c_str());
    // If the hard link fails, rename moves the old file to the backup instead, and the path stays
    // empty until the rename below. errno is saved before unlink can change it.
    if (::link(path.c_str(), bak.c_str()) != 0 && ::rename(path.c_str(), bak.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return core::Status::Error(core::ErrnoText("cannot keep " + bak.string(), err));
    }
  }
  // The rename puts the new file in place of the old one in a single step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return core::Status::Error(core::ErrnoText("cannot replace " + path.string(), err));
  }
  // Modified is cleared only after the new file is in place.
  Modified = false;
  return core::Status::Ok();
}

}  // namespace vantoro::channels
