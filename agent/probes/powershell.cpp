#include "probes/powershell.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "base/context.h"
#include "base/utf8.h"
#include "platform/code_page.h"
#include "platform/process.h"

namespace velto {
namespace {

using Duration = std::chrono::steady_clock::duration;

}  // namespace

std::string consoleOutputToUtf8(std::string_view bytes) {
  // Read as a code page, the mark would become three characters ("∩╗┐" in 437).
  static constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  if (isValidUtf8(bytes)) return std::string(bytes);
  if (auto text = platform::codePageToUtf8(bytes, platform::consoleCodePage())) return std::move(*text);
  return toValidUtf8(bytes);
}

CommandOutput execOutput(Duration timeout, const std::string& program, const std::vector<std::string>& args,
                         const ContextPtr& within) {
  auto [ctx, cancel] = Context::withTimeout(within ? within : Context::background(), timeout);
  platform::ProcessResult run = platform::runProcess(ctx, program, args);
  cancel();
  // Output of a killed child is dropped: a half-written document is worth nothing.
  if (run.killed && within && within->done()) return {{}, Error(ErrorCode::kCancelled, program + " cancelled")};
  if (run.killed) return {{}, Error(ErrorCode::kTimedOut, program + " timed out")};
  return {std::string(trimSpace(consoleOutputToUtf8(run.output))), run.error};
}

CommandOutput ps(const ProbeLimits& limits, const std::string& script) {
  std::string prefixed(kPsPreferenceLine);
  prefixed += script;
  return execOutput(limits.script, "powershell.exe",
                    {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", prefixed},
                    limits.within);
}

std::string asciiJsonScript(std::string_view script) {
  // The script runs in a script block of its own; its lines are joined and every
  // UTF-16 unit above U+007F replaced. [regex]::Replace takes the script block as its
  // MatchEvaluator in Windows PowerShell 5.1 (the -replace operator only does from 6).
  // The redirections drop the streams the console host would print ahead of the
  // JSON (3 warning, 4 verbose, 5 debug, 6 information: Write-Host); the preference
  // line keeps errors silent.
  std::string out = "$veltoLines = & {\n";
  out += script;
  out += "\n} 3>$null 4>$null 5>$null 6>$null\n[regex]::Replace(($veltoLines -join \"`n\"), '[^\\x00-\\x7F]', "
         "{ param($m) '\\u{0:x4}' -f [int][char]$m.Value })";
  return out;
}

std::string probeCommand(const ProbeScript& probe) {
  std::string out(kProbeNameMarker);
  out += probe.name;
  out += '\n';
  out += asciiJsonScript(probe.body);
  return out;
}

CommandOutput runProbe(const ProbeLimits& limits, const ProbeScript& probe) {
  return ps(limits, probeCommand(probe));
}

double toFloat(const JsonValue& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return 0;
  std::string_view text = trimSpace(value.get_ref<const std::string&>());
  // from_chars takes no leading "+", which a decimal number may carry.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return 0;
  return out;
}

namespace detail {

Error decodePsOutput(const CommandOutput& run, const std::function<Error(std::string_view)>& decode,
                     bool asArray) {
  const std::string_view output = trimSpace(run.output);
  if (run.error && output.empty()) return run.error;
  if (output.empty()) return Error("empty PowerShell output");
  std::string_view document = output;
  if (document.front() != '{' && document.front() != '[') {
    // A line the host wrote first (a warning, a notice) does not hide the JSON after it.
    for (std::size_t nl = document.find('\n'); nl != std::string_view::npos; nl = document.find('\n', nl + 1)) {
      if (nl + 1 < document.size() && (document[nl + 1] == '{' || document[nl + 1] == '[')) {
        document.remove_prefix(nl + 1);
        break;
      }
    }
  }
  const bool skipped = document.size() != output.size();
  std::string text(document);
  // ConvertTo-Json prints a pipeline of one item as a bare object, not a list of one.
  if (asArray && text.front() == '{') text = "[" + text + "]";
  const Error err = decode(text);
  if (!err) return {};
  const std::string prefix = asArray ? "PowerShell JSON array: " : "PowerShell JSON: ";
  // After lines were passed over the whole output is quoted, so that they show too.
  const std::string_view quoted = skipped ? output : std::string_view(text);
  return Error(prefix + err.text() + ": " + std::string(utf8Prefix(quoted, 200)));
}

}  // namespace detail
}  // namespace velto
