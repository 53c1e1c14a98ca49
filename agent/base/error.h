#pragma once
// Errors are values: an Error is either empty (success) or carries the lower-case
// text that callers show or wrap ("upload failed: busy").

#include <string>
#include <string_view>
#include <utility>

namespace velto {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)), set_(true) {}

  /// True when this holds an error.
  explicit operator bool() const { return set_; }
  const std::string& text() const { return text_; }

  /// "prefix: inner text", the way a wrapping error reads.
  Error wrap(std::string_view prefix) const {
    return Error(std::string(prefix) + ": " + text_);
  }

  friend bool operator==(const Error& a, const Error& b) {
    return a.set_ == b.set_ && a.text_ == b.text_;
  }

 private:
  std::string text_;
  bool set_ = false;
};

/// A value and an error side by side; some calls fill both (a child's output
/// together with its exit error), so this is not an either-or type.
template <class T>
struct Result {
  T value{};
  Error error;
};

}  // namespace velto
