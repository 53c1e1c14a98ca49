#pragma once
// The single road from the agent to Windows PowerShell and other child processes:
// a runner with a deadline, the PowerShell launcher, the two JSON readers of a
// script's output. Every call may run
// on any thread at the same time as any other; each owns its child process.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_decode.h"
#include "base/json_value.h"
#include "probes/command_output.h"
#include "probes/probe_limits.h"
#include "probes/probe_script.h"

namespace velto {

/// Put in front of every script `ps` runs: keeps progress records out of the output
/// and silences non-terminating errors, so a script's output is its JSON alone.
inline constexpr std::string_view kPsPreferenceLine =
    "$ProgressPreference='SilentlyContinue'; $ErrorActionPreference='SilentlyContinue'; ";

/// A console program's output as UTF-8 text: a UTF-8 byte-order mark at the start is
/// dropped (Windows PowerShell 5.1 writes one when the console's code page is 65001);
/// valid UTF-8 stays as it is; anything else is taken to be in the code page console
/// programs write in (platform::consoleCodePage) and converted; bytes that are not
/// valid there either become U+FFFD.
std::string consoleOutputToUtf8(std::string_view bytes);

/// Runs `program` (looked up on the search path) with `args`, each passed as exactly
/// one argument, sharing the agent's console. Standard output and standard error are
/// captured together in write order; standard input is the null device.
/// A non-zero exit ("exit status N") or a start failure is the error, possibly beside
/// output. At the timeout the child and everything it started are killed and the
/// result is empty output with "<program> timed out" (ErrorCode::kTimedOut); when
/// `within` ends first, the same at once with "<program> cancelled"
/// (ErrorCode::kCancelled).
CommandOutput execOutput(std::chrono::steady_clock::duration timeout, const std::string& program,
                         const std::vector<std::string>& args, const ContextPtr& within = Context::background());

/// Runs a PowerShell script (limits.script, then "powershell.exe timed out") with the
/// preference line in front:
/// powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command <script>.
CommandOutput ps(const ProbeLimits& limits, const std::string& script);

/// The script wrapped so that what it prints carries only ASCII: each character above
/// U+007F becomes a \uXXXX escape (a character outside the BMP two, one per UTF-16
/// surrogate), which a JSON reader turns back into the same character. PowerShell
/// writes redirected output in the console's code page, which cannot carry most
/// characters; ASCII passes through every code page unchanged. Only for scripts
/// whose output is JSON, where such characters stand only inside strings.
/// The script's warning, verbose, debug and information streams are dropped: the
/// console host would write them to the same output ahead of the JSON.
std::string asciiJsonScript(std::string_view script);

/// The -Command text of a probe (without the preference line, which ps adds): the
/// name line, then the body inside asciiJsonScript.
std::string probeCommand(const ProbeScript& probe);

/// Runs a probe's script through ps: its output (UTF-8, trimmed) and the run's error.
CommandOutput runProbe(const ProbeLimits& limits, const ProbeScript& probe);

/// Decodes what a JSON probe printed (a run's output and error, as ps returns them) as
/// one document into `target`, by the rules of psJSON. The public decoders of the
/// collectors are built on it, so that tests and fuzzing read replies exactly as a run does.
template <class T>
Error decodePsJSON(const CommandOutput& run, T& target);

/// As decodePsJSON for a list, by the rules of psJSONArray.
template <class T>
Error decodePsJSONArray(const CommandOutput& run, std::vector<T>& target);

/// Runs the script through asciiJsonScript (within limits.script) and decodes its
/// output as one JSON document into `target` (a record with decodeFields, or a
/// generic object). Fields fill by key; see json_decode.h. Valid
/// JSON counts even after a non-zero exit. Errors: the run's error when there is no
/// output, "empty PowerShell output", or "PowerShell JSON: <decoder error>: <first
/// 200 characters of the output>" (the target may then be partly filled).
template <class T>
Error psJSON(const ProbeLimits& limits, const std::string& script, T& target);

/// As psJSON for a list; a single bare object becomes a list of one. Its decoding
/// error reads "PowerShell JSON array: ...", quoting the text as decoded.
template <class T>
Error psJSONArray(const ProbeLimits& limits, const std::string& script, std::vector<T>& target);

/// A generic value as a number: text is parsed as a decimal number after trimming
/// (0 when it is not a finite number); numbers as they are; null, booleans, lists
/// and objects are 0.
double toFloat(const JsonValue& value);

namespace detail {
/// The common tail of psJSON and psJSONArray: `decode` fills the target from a text.
/// Lines a host wrote ahead of the document (a warning that reached the output) are
/// passed over when the output does not begin with one: the document starts at the
/// first line that begins with "{" or "[".
Error decodePsOutput(const CommandOutput& run, const std::function<Error(std::string_view)>& decode,
                     bool asArray);
}  // namespace detail

template <class T>
Error decodePsJSON(const CommandOutput& run, T& target) {
  return detail::decodePsOutput(run, [&](std::string_view text) { return decodeDocument(text, target); }, false);
}

template <class T>
Error decodePsJSONArray(const CommandOutput& run, std::vector<T>& target) {
  return detail::decodePsOutput(run, [&](std::string_view text) { return decodeDocument(text, target); }, true);
}

template <class T>
Error psJSON(const ProbeLimits& limits, const std::string& script, T& target) {
  return decodePsJSON(ps(limits, asciiJsonScript(script)), target);
}

template <class T>
Error psJSONArray(const ProbeLimits& limits, const std::string& script, std::vector<T>& target) {
  return decodePsJSONArray(ps(limits, asciiJsonScript(script)), target);
}

}  // namespace velto
