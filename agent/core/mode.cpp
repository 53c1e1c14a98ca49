#include "core/mode.h"

namespace velto {

std::string_view modeName(Mode mode) { return mode == Mode::Benchmark ? "benchmark" : "scan"; }

std::optional<Mode> parseMode(std::string_view text) {
  if (text == "benchmark") return Mode::Benchmark;
  if (text == "scan") return Mode::Scan;
  return std::nullopt;
}

}  // namespace velto
