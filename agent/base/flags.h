#pragma once
// A small command-line flag parser. Rules:
//  - a flag is "-name" or "--name"; its value follows as the next argument or after
//    "=" ("-addr 127.0.0.1:80", "--addr=127.0.0.1:80");
//  - a boolean flag takes no next argument: "-no-open" sets it, "-no-open=false"
//    clears it (1, t, T, true, TRUE, True and their false forms are accepted);
//  - parsing stops at the first argument that is not a flag ("-" counts as one) and
//    after "--"; what follows is returned and ignored by the agent;
//  - "-h", "-help" and "--help" ask for the usage unless a flag of that name exists;
//  - a flag given twice keeps the last value.

#include <cstdint>
#include <string>
#include <vector>

namespace velto {

class FlagSet {
 public:
  /// `program` names the usage header ("Usage of <program>:").
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  /// Defines a flag; `target` receives the default now and the parsed value later,
  /// and must outlive the FlagSet.
  void stringFlag(std::string name, std::string* target, std::string defaultValue, std::string help);
  void intFlag(std::string name, std::int64_t* target, std::int64_t defaultValue, std::string help);
  void boolFlag(std::string name, bool* target, bool defaultValue, std::string help);

  enum class Status {
    kParsed,  // every flag read; `rest` holds the arguments after them
    kHelp,    // -h or -help was given
    kError,   // `error` says what was wrong ("flag provided but not defined: -x")
  };
  struct Outcome {
    Status status = Status::kParsed;
    std::string error;
    std::vector<std::string> rest;
  };

  /// Parses the arguments (without the program name).
  Outcome parse(const std::vector<std::string>& args);

  /// "Usage of <program>:" and one entry per flag, in definition order, each with
  /// its type, help text and default, every line ending in a line feed.
  std::string usage() const;

 private:
  enum class Kind { kString, kInt, kBool };
  struct Flag {
    std::string name;
    Kind kind;
    std::string help;
    std::string defaultText;
    void* target;
  };

  Flag* find(const std::string& name);
  /// Stores `value` in the flag; false when it does not parse.
  static bool set(Flag& flag, const std::string& value, std::string& reason);

  std::string program_;
  std::vector<Flag> flags_;
};

/// Parses a decimal integer with an optional sign into 64 bits. `reason` is
/// "parse error" or "value out of range" on failure.
bool parseInt64(const std::string& text, std::int64_t& out, std::string& reason);

/// Parses 1, t, T, TRUE, true, True, 0, f, F, FALSE, false and False.
bool parseBool(const std::string& text, bool& out);

}  // namespace velto
