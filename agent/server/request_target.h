#pragma once
// The pure part of reading a request line: its target split into path and query.

#include <optional>
#include <string>
#include <string_view>

namespace velto {

/// The path and query of a request target.
struct RequestTarget {
  std::string path;   // percent escapes decoded
  std::string query;  // raw, without "?" and any "#" part
};

/// Splits a request target: origin form ("/api/state?x=1"), absolute form
/// ("http://127.0.0.1:12398/api/state", "https://host", the scheme in lower case) or
/// "*". Empty when the target is malformed: not "*" and not starting with "/" (after
/// an absolute form's authority), or a "%" not followed by two hex digits.
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

}  // namespace velto
