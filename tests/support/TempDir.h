#pragma once

#include <filesystem>
#include <string>

namespace vantoro::test {

// A fresh folder under the system's temporary folder, removed with its content
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes text to a file, creating parent folders.
void WriteText(const std::filesystem::path& file, const std::string& text);
std::string ReadText(const std::filesystem::path& file);
// A name no other test process uses, for shared-memory objects and sockets.
std::string UniqueName(const std::string& prefix);

}  // namespace vantoro::test

namespace vantoro::test {

// Waits until the file contains needle (woken by inotify, no polling loop);
// false when timeout passes first.
bool WaitForFileContaining(const std::filesystem::path& file, const std::string& needle,
                           int timeoutMs = 20000);

// Places the program into a folder of its own (hard link, else a copy), so a
// test can give it a "UserMode.ini" and thereby its own configuration folder.
std::filesystem::path PlaceProgram(const std::filesystem::path& program, const std::filesystem::path& folder);

}  // namespace vantoro::test
