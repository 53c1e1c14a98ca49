#pragma once
// Errors are values. An Error is either empty (success) or carries the lower-case
// text that callers show or wrap ("upload failed: busy") and a code, for the few
// callers that act on the kind of a failure rather than show it. A Result is either
// a value or an error, never both; its value cannot be read from an error.

#include <concepts>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace velto {

/// The kind of a failure, for callers that branch on it. The text says the rest.
enum class ErrorCode {
  kFailed,     // a failure no caller tells apart from others (the default)
  kCancelled,  // the work's context was cancelled ("context canceled")
  kTimedOut,   // a time limit passed ("context deadline exceeded", "powershell.exe timed out")
  kRefused,    // the other side turned this request down for good (a repair session the site ended)
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)), set_(true) {}
  Error(ErrorCode code, std::string text) : text_(std::move(text)), code_(code), set_(true) {}

  /// True when this holds an error.
  explicit operator bool() const { return set_; }
  const std::string& text() const { return text_; }
  /// The kind of the failure; kFailed for an empty Error.
  ErrorCode code() const { return code_; }

  /// "prefix: inner text", the way a wrapping error reads; the code stays the inner one's.
  Error wrap(std::string_view prefix) const { return Error(code_, std::string(prefix) + ": " + text_); }

  friend bool operator==(const Error& a, const Error& b) {
    return a.set_ == b.set_ && a.code_ == b.code_ && a.text_ == b.text_;
  }

 private:
  std::string text_;
  ErrorCode code_ = ErrorCode::kFailed;
  bool set_ = false;
};

/// Thrown when code reads the value of a Result that holds an error, or makes a
/// failed Result from an empty Error: a fault of the caller, never of the input.
class BadResultAccess : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// A value or the error that took its place. Made from a T (or what converts to
/// one) it holds that value; made from a non-empty Error it holds the error.
template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "a Result of an Error is an Error");

 public:
  /// A default value, as before anything is assigned.
  Result() requires std::default_initializable<T> : state_(std::in_place_index<0>) {}
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result> && std::constructible_from<T, U &&>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {
    if (!std::get<1>(state_)) throw BadResultAccess("a failed result needs an error");
  }

  /// True when this holds a value.
  bool hasValue() const { return state_.index() == 0; }
  /// The error; an empty Error when this holds a value.
  const Error& error() const { return hasValue() ? kNoError : std::get<1>(state_); }

  /// The value. Throws BadResultAccess (with the error's text) when this holds an error.
  T& value() & { return checked(), std::get<0>(state_); }
  const T& value() const& { return checked(), std::get<0>(state_); }
  T&& value() && { return checked(), std::get<0>(std::move(state_)); }

 private:
  inline static const Error kNoError{};

  void checked() const {
    if (!hasValue()) throw BadResultAccess("value read from a failed result: " + std::get<1>(state_).text());
  }

  std::variant<T, Error> state_;
};

}  // namespace velto
