#pragma once
// The agent's two modes. The command line names them "benchmark" and "scan"; the
// same words are the kind of a report and appear in its JSON.

#include <optional>
#include <string_view>

namespace velto {

enum class Mode {
  Benchmark,  // measures only; never changes Windows
  Scan,       // measures, checks Windows health and opens the repair channel
};

/// "benchmark" or "scan".
std::string_view modeName(Mode mode);

/// The mode a command-line word names ("benchmark" or "scan", exactly); none for
/// any other text.
std::optional<Mode> parseMode(std::string_view text);

}  // namespace velto
