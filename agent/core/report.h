#pragma once
// A finished run's identifier, evidence document and file names.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_bytes.h"
#include "core/mode.h"
#include "core/records.h"
#include "core/settings.h"

namespace velto {

/// 9 strong random bytes as 12 base64url characters; the current time in nanoseconds
/// since 1970 when no random source works.
std::string newID();

/// The evidence document of a report.
Evidence buildEvidence(const Report& report);

/// "velto-pc-benchmark" for a benchmark report or mode, else "velto-pc-repair".
std::string agentName(std::string_view kindOrMode);

/// The folder reports are saved to: Settings::dataFolder, else the configuration
/// folder (else the temporary folder) joined with "VeltoPC".
std::filesystem::path reportFolder(const Settings& settings);

/// "pc-benchmark-<id>.json" or "pc-repair-<id>.json".
std::string reportFileName(const Report& report);
/// The start of a saved report's file name by its kind: "pc-benchmark-" for
/// "benchmark", else "pc-repair-"; the identifier and ".json" follow.
std::string_view reportFilePrefix(std::string_view kind);

/// The name of the "/api/report" download: by the agent's mode, not the report's kind.
std::string reportDownloadName(Mode mode, const std::string& id);

}  // namespace velto
