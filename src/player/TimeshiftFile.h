#pragma once

#include <filesystem>
#include <string>

#include "record/AsyncFileStream.h"

// The file live TV is paused into. It belongs to one running program: the
// first free name of "Timeshift.ts", "Timeshift-2.ts", … in the folder is
// taken and held with an exclusive lock, so two instances sharing a folder
// never write into one file. The file is emptied when taken and removed
// when given back.

namespace vantoro::player {

inline constexpr const char* kTimeshiftFileName = "Timeshift.ts";

class TTimeshiftFile {
 public:
  TTimeshiftFile() = default;
  ~TTimeshiftFile() { Release(); }
  TTimeshiftFile(const TTimeshiftFile&) = delete;
  TTimeshiftFile& operator=(const TTimeshiftFile&) = delete;

  // Takes the first free name in the folder (empty: the working folder).
  // False, with the reason, when none of the names can be taken.
  bool Acquire(const std::filesystem::path& folder, std::string& error);
  // Removes the file and lets the name go.
  void Release();

  bool Held() const { return fd_ >= 0; }
  const std::filesystem::path& Path() const { return path_; }
  // Opens the held file for the writer (a new descriptor on it).
  record::TFileCreator Creator() const;

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace vantoro::player
