// A stand-in for powershell.exe in tests. It runs no PowerShell: it prints what
// the test asks for, decided by directives in the script text (its last argument)
// and in the environment variable VELTO_FAKE_PS, which are carried out in that
// order, the environment's first. A directive is "#fake:<verb>" or
// "#fake:<verb>=<value>", the value running to the end of its line:
//
//   say=<text>        text and CR LF to standard output (PowerShell ends lines so)
//   sayraw=<text>     text alone to standard output
//   err=<text>        text and CR LF to standard error
//   warn=<text>       "WARNING: <text>" and CR LF to standard output, where the console
//                     host writes a cmdlet's warning, unless the script drops its
//                     warning stream as the agent's JSON wrapper does ("} 3>$null")
//   hex=<hex digits>  those bytes to standard output (for text that is not UTF-8)
//   repeat=<n>,<text> text n times to standard output
//   file=<name>       a file's bytes to standard output; a relative name is read from
//                     the fixture folder (VELTO_FAKE_PS_FIXTURES, else the built-in one)
//   args              each argument after the program name on a line of its own,
//                     escaped as fake::escapeArgument does
//   argsto=<path>     the same lines written to <path> instead
//   argsappend=<path> the same lines appended to <path> (a log of several calls)
//   pid=<path>        this process's id, written to <path>
//   child=<path>      starts a copy of this program that inherits the output streams,
//                     writes its id to <path> and sleeps forever, and does not wait
//   sleep=<ms>|forever
//   exit=<code>       ends at once with that code (the default end is code 0)
//   codepage=<n>      from here on, standard output is written as Windows PowerShell
//                     5.1 writes it when redirected: in code page n (850, 932, ...;
//                     "console": the console's, as the agent reads it)
//                     instead of UTF-8; and when the script is wrapped to print only
//                     ASCII (the agent's JSON probes), with every character above
//                     U+007F written as \uXXXX per UTF-16 unit, as the wrapper does.
//                     It applies to canned table answers as well.
//   native=<program>,<code>
//                     the exit code that native program gives when the script calls
//                     it ("& DISM.exe ..."). Once the other directives have run, the
//                     script's exit rules are then followed instead of ending with 0:
//                     "$x = $LASTEXITCODE", a one-line "if (<test>) { exit <value> }"
//                     and an "exit <value>" line of its own, all unindented; tests
//                     are "<value> -eq|-ne <value>" joined by -and or -or (-and first),
//                     values are numbers, $LASTEXITCODE or a variable set so. Other
//                     lines, indented ones included, are passed over: enough to see
//                     how a repair script turns a program's exit code into its own.
//
// Built a second time as the stand-in for velto-gpu (fake_gpu), it reads its
// directives from VELTO_FAKE_GPU instead, and it gets no script: a test writes that
// build out as the GPU program and says through the variable what the run prints,
// how it exits or whether it hangs. Built a third time as the URL opener (fake_opener:
// xdg-open, or rundll32.exe on Windows), it reads VELTO_FAKE_OPENER, so an end-to-end
// run can log the pages the agent opens ("#fake:argsappend=<log>").
//
// A script without directives is looked up in the canned-output table: the file
// VELTO_FAKE_PS_TABLE, else table.tsv in the fixture folder. Each line holds a key, a
// tab, a fixture file name and optionally a tab and an exit code. Lines starting with
// "#" are comments. A probe's script names its probe on a line of its own ("#
// velto-probe: <name>"); it gets the row whose key is "probe:<name>", and nothing
// else. Any other script (a repair action, the elevation check) gets the first row
// whose key is text found in the script. With no match the fake complains on standard
// error and exits with 1, and, when the variable VELTO_FAKE_PS_MISSES names a file,
// appends the script's first line (after the preference line the agent puts in
// front: for a probe, its name line) to it, so an end-to-end run can report every
// script that has no canned answer.
//
// When VELTO_FAKE_PS_CALLS names a file, every start appends one line to it: the
// probe's name, or "script: " and the script's first line, so a test can count what
// a run started.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "fakes/fake_common.h"

#ifndef _WIN32
#include <iconv.h>
#include <spawn.h>
extern char** environ;
#endif

#ifndef VELTO_FAKE_ENV
#define VELTO_FAKE_ENV "VELTO_FAKE_PS"
#endif

namespace {

struct Directive {
  std::string verb;
  std::string value;
};

std::vector<Directive> parseDirectives(std::string_view text) {
  static constexpr std::string_view kMark = "#fake:";
  std::vector<Directive> out;
  for (std::size_t pos = text.find(kMark); pos != std::string_view::npos; pos = text.find(kMark, pos)) {
    pos += kMark.size();
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view body = text.substr(pos, end - pos);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    const std::size_t eq = body.find('=');
    out.push_back({std::string(body.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(body.substr(eq + 1))});
    pos = end;
  }
  return out;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string fixtureDir() { return envOr("VELTO_FAKE_PS_FIXTURES", VELTO_FAKE_FIXTURE_DIR); }

bool isAbsolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// How standard output is written: as it is (UTF-8), or as PowerShell 5.1 would.
struct OutputMode {
  unsigned codePage = 0;     // 0: UTF-8 as it is
  bool asciiEscape = false;  // the script is the agent's ASCII-only JSON wrapper
};
OutputMode outputMode;

std::string escapeNonAscii(std::string_view text) {
  std::string out;
  char buf[16];
  for (std::size_t pos = 0; pos < text.size();) {
    const velto::DecodedRune d = velto::decodeRune(text, pos);
    pos += d.size;
    if (d.rune < 0x80) {
      out += static_cast<char>(d.rune);
      continue;
    }
    const auto unit = [&](unsigned u) {
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    };
    if (d.rune < 0x10000) {
      unit(static_cast<unsigned>(d.rune));
    } else {
      const unsigned v = static_cast<unsigned>(d.rune) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

constexpr unsigned kUtf8 = 65001;  // CP_UTF8

// Text from one Windows code page into another (kUtf8 for UTF-8), as Windows does it:
// a character the target lacks becomes "?", bytes the source lacks become U+FFFD.
std::string recode(const std::string& text, unsigned from, unsigned to) {
#ifdef _WIN32
  const int n = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  const int m = WideCharToMultiByte(to, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m > 0 ? m : 0), '\0');
  if (m > 0) WideCharToMultiByte(to, 0, wide.data(), static_cast<int>(wide.size()), out.data(), m, nullptr, nullptr);
  return out;
#else
  const auto name = [](unsigned cp) { return cp == kUtf8 ? std::string("UTF-8") : "CP" + std::to_string(cp); };
  iconv_t cd = iconv_open(name(to).c_str(), name(from).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  std::string in = text;
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char buf[4096];
  while (inLeft > 0) {
    char* outPtr = buf;
    std::size_t outLeft = sizeof buf;
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buf, sizeof buf - outLeft);
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A character one side lacks: skip it (a whole UTF-8 sequence, else one byte).
    const std::size_t skip = from == kUtf8 ? std::max<std::size_t>(1, velto::decodeRune({inPtr, inLeft}, 0).size) : 1;
    inPtr += skip;
    inLeft -= skip;
    if (to == kUtf8) {
      velto::appendUtf8(out, U'\uFFFD');
    } else {
      out += '?';
    }
  }
  iconv_close(cd);
  return out;
#endif
}

// The code page the agent reads console output in (its platform layer's choice).
unsigned consoleCodePage() {
#ifdef _WIN32
  if (const UINT cp = GetConsoleOutputCP(); cp != 0) return cp;
  return GetOEMCP();
#else
  const long set = std::atol(envOr("VELTO_CONSOLE_CODEPAGE", "437").c_str());
  return set > 0 ? static_cast<unsigned>(set) : 437;
#endif
}

// Fixture text is UTF-8 where it describes characters, and raw code-page bytes where
// it pins what a console printed without the probe wrapper (not valid UTF-8).
void writeOut(const std::string& text) {
  const bool raw = !velto::isValidUtf8(text);
  if (outputMode.asciiEscape) {
    return fake::write(stdout, escapeNonAscii(raw ? recode(text, outputMode.codePage, kUtf8) : text));
  }
  if (outputMode.codePage != 0 && !raw) return fake::write(stdout, recode(text, kUtf8, outputMode.codePage));
  fake::write(stdout, text);
}

[[noreturn]] void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// A sleeping copy of this program that shares our output streams, like a process a
// script leaves running.
void startSleeper(const std::string& pidPath) {
  const std::string directives = "#fake:pid=" + pidPath + "\n#fake:sleep=forever";
#ifdef _WIN32
  SetEnvironmentVariableA(VELTO_FAKE_ENV, directives.c_str());
  std::wstring self(MAX_PATH * 4, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring commandLine = L"\"" + self + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Wine now and then loses a child in its loader (ERROR_INTERNAL_ERROR); try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      // The sleeper is not waited for: its handles are only let go.
      const velto::platform::UniqueHandle thread(pi.hThread), process(pi.hProcess);
      break;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
#else
  setenv(VELTO_FAKE_ENV, directives.c_str(), 1);
  const char* self = "/proc/self/exe";
  char* argv[] = {const_cast<char*>("powershell.exe"), nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, self, nullptr, nullptr, argv, environ);
#endif
}

// The exit code the script would end with, following only its unindented exit rules
// (see native= above). A rule it cannot read ends the fake with 99, so a test notices.
int followExitRules(const std::string& script, const std::map<std::string, int>& natives) {
  std::map<std::string, long> vars;
  long lastExit = 0;
  bool unreadable = false;
  const auto value = [&](std::string text) -> long {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    if (text == "$LASTEXITCODE") return lastExit;
    if (!text.empty() && text[0] == '$') {
      if (const auto it = vars.find(text.substr(1)); it != vars.end()) return it->second;
      unreadable = true;
      return 0;
    }
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end) unreadable = true;
    return n;
  };
  const auto split = [](const std::string& text, const std::string& by) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(by, from)) != std::string::npos; from = at + by.size())
      parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
  };
  const auto holds = [&](const std::string& test) {
    for (const std::string& either : split(test, " -or ")) {
      bool all = true;
      for (const std::string& term : split(either, " -and ")) {
        const bool ne = term.find(" -ne ") != std::string::npos;
        const std::vector<std::string> sides = split(term, ne ? " -ne " : " -eq ");
        if (sides.size() != 2) {
          unreadable = true;
          return false;
        }
        all = all && ((value(sides[0]) == value(sides[1])) != ne);
      }
      if (all) return true;
    }
    return false;
  };
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ' ') continue;
    if (const std::size_t amp = line.find("& "); amp != std::string::npos) {
      const std::string program = line.substr(amp + 2, line.find(' ', amp + 2) - amp - 2);
      if (const auto it = natives.find(program); it != natives.end()) lastExit = it->second;
      else lastExit = 0;
    }
    static constexpr std::string_view kAssign = " = $LASTEXITCODE";
    if (line[0] == '$' && line.ends_with(kAssign)) {
      vars[line.substr(1, line.size() - kAssign.size() - 1)] = lastExit;
    } else if (line.starts_with("if (") && line.ends_with(" }") && line.find(") { exit ") != std::string::npos) {
      const std::size_t close = line.find(") { exit ");
      const bool yes = holds(line.substr(4, close - 4));
      const long code = value(line.substr(close + 9, line.size() - close - 9 - 2));
      if (unreadable) return 99;
      if (yes) return static_cast<int>(code);
    } else if (line.starts_with("exit ")) {
      const long code = value(line.substr(5));
      return unreadable ? 99 : static_cast<int>(code);
    }
  }
  return 0;
}

int run(const std::vector<Directive>& directives, const std::vector<std::string>& args) {
  std::map<std::string, int> natives;
  for (const Directive& d : directives) {
    if (d.verb == "say") {
      writeOut(d.value + "\r\n");
    } else if (d.verb == "sayraw") {
      writeOut(d.value);
    } else if (d.verb == "err") {
      fake::write(stderr, d.value + "\r\n");
    } else if (d.verb == "warn") {
      const std::string script = args.size() > 1 ? args.back() : "";
      if (script.find("} 3>$null") == std::string::npos) writeOut("WARNING: " + d.value + "\r\n");
    } else if (d.verb == "hex") {
      fake::write(stdout, fromHex(d.value));
    } else if (d.verb == "repeat") {
      const std::size_t comma = d.value.find(',');
      const long n = std::atol(d.value.substr(0, comma).c_str());
      const std::string text = comma == std::string::npos ? "" : d.value.substr(comma + 1);
      std::string all;
      for (long i = 0; i < n; ++i) all += text;
      writeOut(all);
    } else if (d.verb == "file") {
      std::string bytes;
      const std::string path = isAbsolute(d.value) ? d.value : fixtureDir() + "/" + d.value;
      if (!readFile(path, bytes)) {
        fake::write(stderr, "fake powershell.exe: cannot read " + path + "\r\n");
        return 1;
      }
      writeOut(bytes);
    } else if (d.verb == "args") {
      for (std::size_t i = 1; i < args.size(); ++i) fake::write(stdout, fake::escapeArgument(args[i]) + "\n");
    } else if (d.verb == "argsto") {
      std::string lines;
      for (std::size_t i = 1; i < args.size(); ++i) lines += fake::escapeArgument(args[i]) + "\n";
      fake::writeFileAtomically(d.value, lines);
    } else if (d.verb == "argsappend") {
      std::string lines;
      for (std::size_t i = 1; i < args.size(); ++i) lines += fake::escapeArgument(args[i]) + "\n";
      if (std::FILE* f = std::fopen(d.value.c_str(), "ab")) {
        fake::write(f, lines);
        std::fclose(f);
      }
    } else if (d.verb == "pid") {
      fake::writeFileAtomically(d.value, std::to_string(fake::currentProcessId()));
    } else if (d.verb == "child") {
      startSleeper(d.value);
    } else if (d.verb == "sleep") {
      if (d.value == "forever") sleepForever();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(d.value.c_str())));
    } else if (d.verb == "exit") {
      return std::atoi(d.value.c_str());
    } else if (d.verb == "native") {
      const std::size_t comma = d.value.find(',');
      natives[d.value.substr(0, comma)] = comma == std::string::npos ? 0 : std::atoi(d.value.c_str() + comma + 1);
    } else {
      fake::write(stderr, "fake powershell.exe: unknown directive " + d.verb + "\r\n");
      return 1;
    }
  }
  if (!natives.empty()) return followExitRules(args.size() > 1 ? args.back() : "", natives);
  return 0;
}

// The probe a script names ("# velto-probe: <name>" on a line of its own), or "".
std::string probeName(std::string_view script) {
  static constexpr std::string_view kMarker = "# velto-probe: ";
  const std::size_t at = script.find(kMarker);
  if (at == std::string_view::npos) return {};
  std::string_view name = script.substr(at + kMarker.size());
  name = name.substr(0, std::min(name.find('\n'), name.size()));
  if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
  return std::string(name);
}

// The script's first line of its own: after the preference line the agent puts in
// front and, for a JSON probe without a name, after the ASCII-output wrapper line.
std::string firstScriptLine(std::string_view text) {
  static constexpr std::string_view kPreference = "$ErrorActionPreference='SilentlyContinue'; ";
  if (const std::size_t p = text.find(kPreference); p != std::string_view::npos) text.remove_prefix(p + kPreference.size());
  static constexpr std::string_view kJsonWrapper = "$veltoLines = & {\n";
  if (text.starts_with(kJsonWrapper)) text.remove_prefix(kJsonWrapper.size());
  while (text.starts_with("\n")) text.remove_prefix(1);
  return std::string(text.substr(0, std::min(text.find('\n'), std::size_t{160})));
}

void appendLine(const char* variable, const std::string& line) {
  if (const char* path = std::getenv(variable); path && *path) {
    if (std::FILE* f = std::fopen(path, "ab")) {
      fake::write(f, line + "\n");
      std::fclose(f);
    }
  }
}

// The canned output for a script without directives.
int runFromTable(const std::string& script) {
  const std::string tablePath = envOr("VELTO_FAKE_PS_TABLE", fixtureDir() + "/table.tsv");
  const std::string probe = probeName(script);
  std::string table;
  readFile(tablePath, table);
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::istringstream fields(line);
    for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
    if (cols.size() < 2 || cols[0].empty()) continue;
    const bool byName = cols[0].starts_with("probe:");
    const bool match = probe.empty() ? !byName && script.find(cols[0]) != std::string::npos
                                     : byName && cols[0].substr(6) == probe;
    if (!match) continue;
    const int code = run({{"file", cols[1]}}, {});
    if (code != 0) return code;
    return cols.size() > 2 ? std::atoi(cols[2].c_str()) : 0;
  }
  fake::write(stderr, "fake powershell.exe: no canned output for this script\r\n");
  appendLine("VELTO_FAKE_PS_MISSES", firstScriptLine(script));
  return 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  fake::binaryStreams();
  const std::vector<std::string> args = fake::arguments(argc, argv);
  const std::string script = args.size() > 1 ? args.back() : "";
  // Only the PowerShell build counts its starts, and only those the agent made (a
  // sleeper this program starts for itself has no script).
  if (std::string_view(VELTO_FAKE_ENV) == "VELTO_FAKE_PS" && args.size() > 1) {
    const std::string probe = probeName(script);
    appendLine("VELTO_FAKE_PS_CALLS", probe.empty() ? "script: " + firstScriptLine(script) : probe);
  }
  std::vector<Directive> directives = parseDirectives(envOr(VELTO_FAKE_ENV, ""));
  const std::vector<Directive> fromScript = parseDirectives(script);
  directives.insert(directives.end(), fromScript.begin(), fromScript.end());
  // The output mode is a setting, not a step: it holds for the table's answers too.
  std::erase_if(directives, [](const Directive& d) {
    if (d.verb != "codepage") return false;
    outputMode.codePage = d.value == "console" ? consoleCodePage() : static_cast<unsigned>(std::atol(d.value.c_str()));
    return true;
  });
  outputMode.asciiEscape = outputMode.codePage != 0 && script.find("'\\u{0:x4}' -f") != std::string::npos;
  if (directives.empty()) return runFromTable(script);
  return run(directives, args);
}
