/*
 * Turns an argument list into typed values written straight into the caller's variables. Each
 * definition call stores the default in its target and records the flag with an untyped pointer.
 * The parser splits an argument into name and value, looks the name up and hands the text to set,
 * which casts the pointer back according to the flag's kind. Parsing ends at the first error, yet
 * flags read before it have already changed their targets.
 */
#include "base/flags.h"

#include <limits>

namespace velto {
namespace {

// Escapes only quotes and backslashes, so a"b becomes "a\"b"; control characters pass through
// unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Writes `out` only on success, but sets `reason` at once, so its text means something only after
// a false return.
bool parseInt64(const std::string& text, std::int64_t& out, std::string& reason) {
  reason = "parse error";
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Empty text or a lone sign has no digits to read.
  if (i == text.size()) return false;
  // Accumulate as a negative number so that the minimum value fits.
  std::int64_t value = 0;
  bool overflow = false;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Tests value * 10 - digit >= kMin without computing it, which could overflow. Division
    // truncates toward zero: with value -922337203685477580, digit 8 passes and gives exactly the
    // minimum, while for digit 9 the limit is -922337203685477579 and the value is refused.
    if (value < (kMin + digit) / 10) {
      overflow = true;  // keep scanning: a later non-digit still makes it a parse error
      continue;
    }
    value = value * 10 - digit;
  }
  // 9223372036854775808 without a minus accumulates to kMin with no overflow, but has no positive
  // counterpart in 64 bits.
  if (overflow || (!negative && value == kMin)) {
    reason = "value out of range";
    return false;
  }
  out = negative ? value : -value;
  return true;
}

bool parseBool(const std::string& text, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return out = true, true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    // The comma yields true because the text was understood, whatever value it stood for.
    if (text == f) return out = false, true;
  }
  return false;
}

void FlagSet::stringFlag(std::string name, std::string* target, std::string defaultValue, std::string help) {
  *target = defaultValue;
  // The default is quoted so that an empty one still shows as "" in the usage text.
  flags_.push_back({std::move(name), Kind::kString, std::move(help), quoted(defaultValue), target});
}

void FlagSet::intFlag(std::string name, std::int64_t* target, std::int64_t defaultValue, std::string help) {
  *target = defaultValue;
  flags_.push_back({std::move(name), Kind::kInt, std::move(help), std::to_string(defaultValue), target});
}

void FlagSet::boolFlag(std::string name, bool* target, bool defaultValue, std::string help) {
  *target = defaultValue;
  flags_.push_back({std::move(name), Kind::kBool, std::move(help), defaultValue ? "true" : "false", target});
}

// Linear search in definition order; if a name was defined twice, the first definition wins.
FlagSet::Flag* FlagSet::find(const std::string& name) {
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The target changes only when the text parses, so a rejected value leaves the earlier one in
// place.
bool FlagSet::set(Flag& flag, const std::string& value, std::string& reason) {
  switch (flag.kind) {
    case Kind::kString:
      *static_cast<std::string*>(flag.target) = value;
      return true;
    case Kind::kInt: {
      std::int64_t parsed = 0;
      if (!parseInt64(value, parsed, reason)) return false;
      *static_cast<std::int64_t*>(flag.target) = parsed;
      return true;
    }
    case Kind::kBool: {
      bool parsed = false;
      reason = "parse error";
      if (!parseBool(value, parsed)) return false;
      *static_cast<bool*>(flag.target) = parsed;
      return true;
    }
  }
  return false;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  Outcome out;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first positional argument, or a lone "-"
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      out.status = Status::kError;
      out.error = "bad flag syntax: " + arg;
      return out;
    }
    std::string value;
    bool hasValue = false;
    // Splits at the first "=", so "-a=b=c" gives name "a" and value "b=c".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Flag* flag = find(name);
    if (!flag) {
      if (name == "h" || name == "help") {
        out.status = Status::kHelp;
        return out;
      }
      out.status = Status::kError;
      out.error = "flag provided but not defined: -" + name;
      return out;
    }
    if (flag->kind == Kind::kBool) {
      if (!hasValue) value = "true";  // a boolean never takes the next argument
      std::string reason;
      if (!set(*flag, value, reason)) {
        out.status = Status::kError;
        out.error = "invalid boolean value " + quoted(value) + " for -" + name + ": " + reason;
        return out;
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        out.status = Status::kError;
        out.error = "flag needs an argument: -" + name;
        return out;
      }
      // The next argument is taken even if it starts with a dash, so "-n -5" passes "-5" as the
      // value.
      value = args[++i];
    }
    std::string reason;
    if (!set(*flag, value, reason)) {
      out.status = Status::kError;
      out.error = "invalid value " + quoted(value) + " for flag -" + name + ": " + reason;
      return out;
    }
  }
  // Here i is the index of the first unread argument. Help and error outcomes return earlier and
  // leave `rest` empty.
  out.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

std::string FlagSet::usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag& f : flags_) {
    const char* type = f.kind == Kind::kString ? "string" : f.kind == Kind::kInt ? "int" : "bool";
    out += "  -" + f.name + " " + type + "\n";
    out += "    \t" + f.help + " (default " + f.defaultText + ")\n";
  }
  return out;
}

}  // namespace velto
