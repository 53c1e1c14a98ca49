#pragma once
// The single road from the agent to Windows PowerShell and other child processes:
// a runner with a deadline, the PowerShell launcher, the two JSON readers of a
// script's output, the elevation test and the browser launcher.

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_decode.h"
#include "core/json_value.h"

namespace velto {

/// Runs `program` (looked up on the search path) with `args`, each passed as exactly
/// one argument. Standard output and standard error are captured together in write
/// order and returned with surrounding white space removed; standard input is the
/// null device. A non-zero exit ("exit status N") or a start failure is the error,
/// possibly beside output. At the timeout the child is killed and the result is
/// empty output with "<program> timed out".
Result<std::string> execOutput(std::chrono::steady_clock::duration timeout, const std::string& program,
                               const std::vector<std::string>& args);

/// Runs a PowerShell script (45 s limit) with progress and non-terminating errors silenced.
Result<std::string> ps(const std::string& script);

/// Decodes a script's output as one JSON document into `target` (a record with
/// decodeFields, or a generic object). Fields fill by key; see json_decode.h.
template <class T>
Error psJSON(const std::string& script, T& target);

/// As psJSON for a list; a single bare object becomes a list of one.
template <class T>
Error psJSONArray(const std::string& script, std::vector<T>& target);

/// A generic value as a number: text is parsed after trimming (0 when not a number);
/// null, booleans, lists and objects are 0.
double toFloat(const JsonValue& value);

/// Whether the agent runs elevated (asks PowerShell; 4 s limit; false on any failure).
bool isAdmin();

/// Opens a URL in the default browser without waiting; every error is ignored.
void openBrowser(const std::string& url);

namespace detail {
Error decodePsOutput(const Result<std::string>& run, const std::function<Error(std::string_view)>& decode,
                     bool asArray);
}  // namespace detail

template <class T>
Error psJSON(const std::string& script, T& target) {
  return detail::decodePsOutput(ps(script), [&](std::string_view text) { return decodeDocument(text, target); },
                                false);
}

template <class T>
Error psJSONArray(const std::string& script, std::vector<T>& target) {
  return detail::decodePsOutput(ps(script), [&](std::string_view text) { return decodeDocument(text, target); },
                                true);
}

}  // namespace velto
