/*
 * Formats lines and appends them to two log files in one folder, and also holds the process-wide
 * log and the unhandled-exception line. Each public Log* call first asks IsEnabled to pick a file
 * from the level and then builds a message; Emit pads origin and name into a body. Write masks URL
 * user info, takes that file's mutex, opens the file on demand, prefixes the stamp and appends
 * CRLF. A File's fd and byte count change only under its own lock. A file past kRotateSize is
 * renamed to its backup and recreated on the next line.
 */
#include "core/Log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/Text.h"

namespace vantoro::core {

namespace {

// Indexed by file number: the stem plus ".log" names the live file and the stem plus ".bak" names
// its backup, both built in the constructor.
constexpr const char* kFileStems[TLog::kFileCount] = {"Vantoro", "svcrec"};
// These are the only levels IsEnabled accepts; any other number is dropped.
constexpr int kAlwaysLevel = 0;
constexpr int kOsdLevel = 1;
constexpr int kErrorLevel = 2;
constexpr int kServiceRecordLevel = 100;

// printf's "%-<width>s": pads with spaces, never cuts.
void AppendPadded(std::string& out, std::string_view s, size_t width) {
  out.append(s);
  if (s.size() < width) out.append(width - s.size(), ' ');
}

// Every line break inside a message becomes CRLF plus the continuation indent,
// so a multi-line message stays one entry and reads as a block.
void AppendMessage(std::string& out, std::string_view message) {
  // Example: "a\r\nb" becomes "a", CRLF, kContinuationIndent spaces, then "b". A CR directly
  // followed by LF counts as one break, and a lone CR or a lone LF each make one.
  for (size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out.append("\r\n");
      out.append(TLog::kContinuationIndent, ' ');
    } else {
      out.push_back(c);
    }
  }
}

std::string FormatBody(std::string_view origin, std::string_view name, std::string_view message) {
  std::string body;
  // This is only a size hint; padding adds nothing when a text is already longer than its width.
  body.reserve(1 + 20 + 1 + 16 + 1 + origin.size() + name.size() + message.size());
  body.push_back(' ');
  // Without an origin, the name takes the 20-wide first column; with one, the origin takes it and
  // the name is padded to 16.
  if (origin.empty()) {
    AppendPadded(body, name, 20);
  } else {
    AppendPadded(body, origin, 20);
    body.push_back(' ');
    AppendPadded(body, name, 16);
  }
  body.push_back(' ');
  AppendMessage(body, message);
  return body;
}

std::string Hex8(uintptr_t value) {
  char buf[16];
  // Only the low 32 bits are printed, as eight upper-case hex digits, so the field width does not
  // depend on the pointer size.
  std::snprintf(buf, sizeof buf, "%08" PRIX32, static_cast<uint32_t>(value & 0xFFFFFFFFu));
  return buf;
}

}  // namespace

LogSwitches ReadLogSwitches(int argc, const char* const* argv) {
  LogSwitches s;
  // A null argv ends the loop at once and a null entry is skipped. Example: "/DEBUG" and
  // "-osddebug" both match, while "-" or a bare "debug" is ignored.
  for (int i = 1; i < argc && argv; ++i) {
    if (!argv[i]) continue;
    std::string_view arg = argv[i];
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
    std::string_view word = arg.substr(1);
    if (core::EqualsIgnoreCase(word, "debug"))
      s.debug = true;
    else if (core::EqualsIgnoreCase(word, "osddebug"))
      s.osddebug = true;
  }
  return s;
}

std::string ClassNameOf(const std::type_info& t) {
  const char* mangled = t.name();
  if (*mangled == '*') ++mangled;  // GCC's mark for types with internal linkage
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // When demangling fails the raw name is kept; __cxa_demangle returns malloc'ed memory, hence
  // std::free.
  std::string full = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);

  // Drop the qualifiers: everything up to the last "::" that is not inside
  // template arguments, a function's parameters (local classes) or a lambda.
  size_t start = 0;
  int depth = 0;
  // Example: "ns::Box<a::B>" moves start past "ns::" and ignores the "::" inside the angle
  // brackets, giving "Box<a::B>". The ++i consumes the second colon so the pair is handled once.
  for (size_t i = 0; i < full.size(); ++i) {
    char c = full[i];
    if (c == '<' || c == '(' || c == '{' || c == '[') {
      ++depth;
    } else if (c == '>' || c == ')' || c == '}' || c == ']') {
      if (depth > 0) --depth;
    } else if (depth == 0 && c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  return full.substr(start);
}

std::string FormatLogStamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Whole seconds go through localtime_r, and the remainder below a second becomes the three-digit
  // millisecond field.
  auto seconds = floor<std::chrono::seconds>(t);
  auto millis = duration_cast<milliseconds>(t - seconds).count();
  std::time_t tt = system_clock::to_time_t(seconds);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  char buf[64];
  // The year is cut to two digits; adding 100 before the second modulo keeps the result in 0..99
  // even when tm_year is negative.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d %02d:%02d:%02d.%03d", tm.tm_mday, tm.tm_mon + 1,
                (tm.tm_year % 100 + 100) % 100, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  return buf;
}

// ---------------------------------------------------------------------------

TLog::TLog(std::filesystem::path folder, LogSwitches switches, const core::WallClock& clock)
    : folder_(std::move(folder)), switches_(switches), clock_(clock) {
  // localtime_r need not pick up TZ by itself.
  ::tzset();
  // With no folder both paths stay empty, and Write returns at once for them.
  if (folder_.empty()) return;
  for (int i = 0; i < kFileCount; ++i) {
    files_[i].path = folder_ / (std::string(kFileStems[i]) + ".log");
    files_[i].backup = folder_ / (std::string(kFileStems[i]) + ".bak");
  }
}

TLog::~TLog() { Close(); }

bool TLog::IsEnabled(int level, int* fileIndex) const {
  int f;
  switch (level) {
    case kAlwaysLevel:
    case kErrorLevel:
      f = 0;
      break;
    case kOsdLevel:
      if (!switches_.osddebug) return false;
      f = 0;
      break;
    case kServiceRecordLevel:
      f = 1;
      break;
    default:
      return false;
  }
  // The level is checked before the folder, so an unknown level and a missing folder both give
  // false; fileIndex is written only when true is returned.
  if (folder_.empty()) return false;
  if (fileIndex) *fileIndex = f;
  return true;
}

void TLog::Log(int level, std::string_view name, std::string_view message) {
  int f = 0;
  if (!IsEnabled(level, &f)) return;
  Emit(f, {}, name, message);
}

void TLog::LogText(int level, std::string_view origin, std::string_view name,
                   std::string_view message) {
  int f = 0;
  if (!IsEnabled(level, &f)) return;
  Emit(f, origin, name, message);
}

void TLog::LogException(int level, std::string_view origin, std::string_view name,
                        const std::exception& e, uintptr_t address) {
  int f = 0;
  if (!IsEnabled(level, &f)) return;
  // The exception's dynamic type, found through typeid, names it rather than std::exception.
  std::string message = ClassNameOf(typeid(e));
  message += " at ";
  message += Hex8(address);
  message += ": ";
  message += e.what();
  Emit(f, origin, name, message);
}

void TLog::LogHex(int level, std::string_view name, const uint8_t* bytes, size_t count) {
  int f = 0;
  if (!IsEnabled(level, &f)) return;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  constexpr size_t kPerLine = 15;
  std::string message = "count: " + std::to_string(count);
  // Each byte takes three characters, plus one break per 15 bytes. Example: count 16 gives "count:
  // 16", a break, 15 bytes, a break, then the last byte.
  message.reserve(message.size() + count * 3 + count / kPerLine + 1);
  for (size_t i = 0; i < count; ++i) {
    // The line break becomes a continuation line in Emit.
    if (i % kPerLine == 0) message.push_back('\n');
    message.push_back(kDigits[bytes[i] >> 4]);
    message.push_back(kDigits[bytes[i] & 0x0F]);
    message.push_back(' ');
  }
  Emit(f, {}, name, message);
}

void TLog::WriteRawLine(int fileIndex, std::string_view line) {
  if (fileIndex < 0 || fileIndex >= kFileCount) return;
  Write(fileIndex, line, false);
}

std::filesystem::path TLog::FilePath(int fileIndex) const {
  if (fileIndex < 0 || fileIndex >= kFileCount) return {};
  return files_[fileIndex].path;
}

std::filesystem::path TLog::BackupPath(int fileIndex) const {
  if (fileIndex < 0 || fileIndex >= kFileCount) return {};
  return files_[fileIndex].backup;
}

void TLog::Close() {
  for (File& file : files_) {
    // Each file is closed under its own lock, so a Write in progress on another thread finishes
    // first.
    std::lock_guard<std::mutex> hold(file.lock);
    CloseLocked(file);
  }
}

void TLog::Emit(int fileIndex, std::string_view origin, std::string_view name,
                std::string_view message) {
  Write(fileIndex, FormatBody(origin, name, message), true);
}

void TLog::Write(int fileIndex, std::string_view text, bool stamped) {
  File& file = files_[fileIndex];
  // Only a log without a folder has empty paths, so its lines are dropped before any work.
  if (file.path.empty()) return;
  // Masked here rather than by the callers, so that no URL password reaches
  // the disk whatever path a line takes. Done before taking the lock.
  std::string masked = core::MaskUrlUserInfo(text);

  std::lock_guard<std::mutex> hold(file.lock);
  if (file.fd < 0 && !OpenLocked(file)) return;  // dropped; the next line tries again

  std::string line;
  if (stamped) {
    // Stamped under the lock so that the stamps in a file never go backwards.
    line = FormatLogStamp(clock_.now());
    line += masked;
  } else {
    line = std::move(masked);
  }
  line += "\r\n";

  size_t done = 0;
  while (done < line.size()) {
    // write may store fewer bytes than asked. The loop resumes from done, retries after EINTR, and
    // stops on any other error or a zero return.
    ssize_t n = ::write(file.fd, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // Short writes are counted too, though CloseLocked below then resets the count; the next open
  // takes the real size from fstat.
  file.bytes += done;
  if (done < line.size()) {
    // Disk full or similar: start over with a fresh open (and size) next time.
    CloseLocked(file);
    return;
  }
  // Rotation happens after the line that crosses the limit. A successful rename moves the file to
  // its backup name, and closing it makes the next Write create a new, empty file. If the rename
  // fails, the fd stays open and the check repeats after the next line.
  if (file.bytes > kRotateSize && MoveToBackupLocked(file)) CloseLocked(file);
}

bool TLog::OpenLocked(File& file) {
  // 0600: the log may hold URLs and channel data that are nobody else's business.
  file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (file.fd < 0) return false;
  struct stat st {};
  // The count starts from the existing size, since O_APPEND writes after what is already there; if
  // fstat fails, it starts at 0.
  file.bytes = (::fstat(file.fd, &st) == 0) ? static_cast<uint64_t>(st.st_size) : 0;
  // A file that is already over the limit when opened is moved aside at once, and a new one is
  // created in its place.
  if (file.bytes > kRotateSize && MoveToBackupLocked(file)) {
    CloseLocked(file);
    file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file.fd < 0) return false;
    file.bytes = 0;
  }
  return true;
}

// Renames while the file is still open (harmless on POSIX), so that when the
// rename fails the caller simply keeps writing to the oversized file: losing
// lines would be worse than a big log. The move is tried again after every
// line until it works.
bool TLog::MoveToBackupLocked(File& file) {
  return ::rename(file.path.c_str(), file.backup.c_str()) == 0;
}

void TLog::CloseLocked(File& file) {
  // An fd of -1 marks a closed file; bytes is cleared so that a reopen reads the size again.
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  file.bytes = 0;
}

// ---------------------------------------------------------------------------

namespace {

std::mutex g_installLock;
std::unique_ptr<TLog> g_installed;
std::atomic<TLog*> g_current{nullptr};

TLog& NullLog() {
  // With an empty folder, IsEnabled is false for every level, so this shared fallback writes
  // nothing; the function-local static is built on first use.
  static TLog log({}, {});
  return log;
}

}  // namespace

void SetAppLog(std::unique_ptr<TLog> log) {
  std::lock_guard<std::mutex> hold(g_installLock);
  // Readers' pointer is switched before the assignment below destroys the previous log. The
  // release store pairs with the acquire in AppLog, so a reader sees a fully built log.
  g_current.store(log.get(), std::memory_order_release);
  g_installed = std::move(log);
}

TLog& AppLog() {
  TLog* log = g_current.load(std::memory_order_acquire);
  return log ? *log : NullLog();
}

// ---------------------------------------------------------------------------

TErrorHandler::TErrorHandler(TLog& log, const core::WallClock& clock) : log_(log), clock_(clock) {}

void TErrorHandler::HandleException(const std::exception& e, std::string_view raisingClass,
                                    std::optional<std::string_view> componentName,
                                    uintptr_t address) {
  // The line goes to file 0 unstamped through WriteRawLine, because FormatLine already begins with
  // its own stamp from this handler's clock.
  log_.WriteRawLine(0, FormatLine(clock_.now(), ClassNameOf(typeid(e)), raisingClass, componentName,
                                  address, e.what()));
}

std::string TErrorHandler::FormatLine(std::chrono::system_clock::time_point when,
                                      std::string_view exceptionClass,
                                      std::string_view raisingClass,
                                      std::optional<std::string_view> componentName,
                                      uintptr_t address, std::string_view what) {
  char addressText[32];
  // PRIXPTR prints the whole pointer value in upper-case hex, zero-padded to at least 16 digits.
  std::snprintf(addressText, sizeof addressText, "%016" PRIXPTR, address);
  std::string line = FormatLogStamp(when);
  line += ' ';
  line += exceptionClass;
  line += " raised by instance";
  // nullopt appends "Non Class Object" with no space before it, an empty name appends nothing, and
  // any other name appends a space and the name.
  if (!componentName)
    line += "Non Class Object";
  else if (!componentName->empty())
    line.append(" ").append(*componentName);
  line += " of class ";
  line += raisingClass;
  line += " at ";
  line += addressText;
  line += ':';
  line += what;
  return line;
}

}  // namespace vantoro::core
