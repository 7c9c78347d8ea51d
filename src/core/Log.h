#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "core/Clock.h"

namespace vantoro::core {

struct LogSwitches {
  bool debug = false;
  bool osddebug = false;
};

// Reads the "debug"/"osddebug" switches (prefix "-" or "/", case ignored) from
// argv. argv[0] is the program path and is not looked at.
LogSwitches ReadLogSwitches(int argc, const char* const* argv);

// Unqualified class name of the dynamic type ("vantoro::app::TSettings" ->
// "TSettings"), demangled. Template arguments are kept as they are.
std::string ClassNameOf(const std::type_info& t);
template <class T>
std::string ClassNameOf(const T& object) {
  return ClassNameOf(typeid(object));
}

// Local time as "dd.mm.yy hh:nn:ss.zzz", the stamp that starts every log line.
std::string FormatLogStamp(std::chrono::system_clock::time_point t);

inline constexpr const char* kMainLogFile = "Vantoro.log";
inline constexpr const char* kServiceLogFile = "svcrec.log";

// The program's two log files in one folder: index 0 "Vantoro.log" for the
// general log, index 1 "svcrec.log" for service records. Each is moved to
// its ".bak" name once it grows past kRotateSize. All members may be called
// from any thread.
class TLog {
 public:
  static constexpr uint64_t kRotateSize = 4194304;
  static constexpr int kFileCount = 2;
  // Indent of the lines after the first one inside a message.
  static constexpr size_t kContinuationIndent = 37;

  // An empty folder gives a log that writes nothing.
  TLog(std::filesystem::path folder, LogSwitches switches,
       const core::WallClock& clock = core::SystemWall());
  ~TLog();  // closes both files
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  const LogSwitches& switches() const { return switches_; }

  // Levels 0 and 2 always go to file 0, level 1 only with the osddebug
  // switch, level 100 always goes to file 1; every other level is off.
  bool IsEnabled(int level, int* fileIndex = nullptr) const;

  // " name message", name padded to 20.
  void Log(int level, std::string_view name, std::string_view message);
  // " origin name message", origin padded to 20 and name to 16; an empty
  // origin gives the Log form.
  void LogText(int level, std::string_view origin, std::string_view name, std::string_view message);
  // LogText with the class name of the object as origin; no object gives Log.
  template <class T>
  void LogObject(int level, const T* object, std::string_view name, std::string_view message);
  template <class T>
  void LogInt(int level, const T* object, std::string_view name, int32_t value);
  // Message "<exception class> at <low 32 bits of address, 8 hex digits>: <what>".
  void LogException(int level, std::string_view origin, std::string_view name,
                    const std::exception& e, uintptr_t address = 0);
  // Message "count: n", then the bytes in hex, 15 to a continuation line.
  void LogHex(int level, std::string_view name, const uint8_t* bytes, size_t count);

  // Appends an already formatted line (CRLF added) to file 0 or 1 through the
  // same locked writer.
  void WriteRawLine(int fileIndex, std::string_view line);

  // Empty for a log that writes nothing or an index out of range.
  std::filesystem::path FilePath(int fileIndex) const;
  std::filesystem::path BackupPath(int fileIndex) const;

  // Closes both files; the next line reopens.
  void Close();

 private:
  struct File {
    std::filesystem::path path;
    std::filesystem::path backup;
    int fd = -1;
    uint64_t bytes = 0;
    std::mutex lock;
  };

  void Emit(int fileIndex, std::string_view origin, std::string_view name,
            std::string_view message);
  void Write(int fileIndex, std::string_view text, bool stamped);
  bool OpenLocked(File& file);
  bool MoveToBackupLocked(File& file);
  static void CloseLocked(File& file);

  std::filesystem::path folder_;
  LogSwitches switches_;
  const core::WallClock& clock_;
  std::array<File, kFileCount> files_;
};

template <class T>
void TLog::LogObject(int level, const T* object, std::string_view name, std::string_view message) {
  int f = 0;
  if (!IsEnabled(level, &f)) return;
  if (object)
    Emit(f, ClassNameOf(*object), name, message);
  else
    Emit(f, {}, name, message);
}

template <class T>
void TLog::LogInt(int level, const T* object, std::string_view name, int32_t value) {
  int f = 0;
  if (!IsEnabled(level, &f)) return;
  std::string text = std::to_string(value);
  if (object)
    Emit(f, ClassNameOf(*object), name, text);
  else
    Emit(f, {}, name, text);
}

// Process-wide log. SetAppLog installs it at start-up (and may remove it with
// nullptr at shut-down); it must not be swapped while other threads log, as
// the old log is destroyed here. AppLog() returns the installed log, or a log
// that writes nothing if none is installed.
void SetAppLog(std::unique_ptr<TLog> log);
TLog& AppLog();

// Writes the unhandled-exception line into the main log through TLog's
// writer, so the line is never lost because TLog holds the file open.
// The program goes on after that.
class TErrorHandler {
 public:
  explicit TErrorHandler(TLog& log, const core::WallClock& clock = core::SystemWall());

  // componentName: the raising object's name if it is a named component (may
  // be empty), or nullopt for an object that is not a component.
  void HandleException(const std::exception& e, std::string_view raisingClass,
                       std::optional<std::string_view> componentName, uintptr_t address = 0);

  // "<stamp> <exception class> raised by instance<part> of class <raising
  // class> at <address>:<what>", without line end. <part> is " name" for a
  // named component, "" for a component without a name and "Non Class Object"
  // (no space before) for anything else. The address is always 16 upper-case
  // hex digits without "0x", so the line has the same shape on every build
  // (printf's %p would give "(nil)" for null on glibc).
  static std::string FormatLine(std::chrono::system_clock::time_point when,
                                std::string_view exceptionClass, std::string_view raisingClass,
                                std::optional<std::string_view> componentName, uintptr_t address,
                                std::string_view what);

 private:
  TLog& log_;
  const core::WallClock& clock_;
};

}  // namespace vantoro::core
