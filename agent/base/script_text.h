#pragma once
// Script texts joined at compile time, for a PowerShell function that several
// scripts carry in front of their own lines.

#include <cstddef>
#include <string_view>

namespace velto {

/// A script text built at compile time, kept in static storage by its variable.
template <std::size_t N>
struct ScriptText {
  char text[N];
  constexpr std::string_view view() const { return {text, N - 1}; }
};

/// `head` followed by `body`, as one text.
template <std::size_t A, std::size_t B>
consteval ScriptText<A + B - 1> joinScript(const char (&head)[A], const char (&body)[B]) {
  ScriptText<A + B - 1> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < A; ++i) out.text[at++] = head[i];
  for (std::size_t i = 0; i < B; ++i) out.text[at++] = body[i];
  return out;
}

}  // namespace velto
