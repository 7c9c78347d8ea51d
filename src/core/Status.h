#pragma once

#include <string>
#include <utility>

namespace vantoro::core {

// Outcome of an operation that can fail for reasons the caller must look at
// (a file that will not open, a write that hit a full disk).
class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  explicit Status(std::string message) : ok_(false), message_(std::move(message)) {}

  bool ok_ = true;
  std::string message_;
};

// "what: strerror(errno)" for system call failures.
std::string ErrnoText(const std::string& what, int err);

}  // namespace vantoro::core
