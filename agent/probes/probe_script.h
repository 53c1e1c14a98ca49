#pragma once
// A fact read through PowerShell is a probe: a named script (its text under
// probes/scripts/), a record, a public decoder from the script's output to the record
// and a collector that runs the one and applies the other. The name travels with the
// script as a comment line of its own, so a reader of a process list, and the fake
// powershell.exe of the tests, can tell which probe a process runs without reading
// the script.

#include <string_view>

namespace velto {

/// The comment that names a probe inside the script it runs: "# velto-probe: <name>".
inline constexpr std::string_view kProbeNameMarker = "# velto-probe: ";

/// A probe's name and the script's own lines (without the name line, the ASCII
/// wrapper or the preference line, which the bridge adds).
struct ProbeScript {
  std::string_view name;  // lower case words joined by '-': "disk-health"
  std::string_view body;
};

}  // namespace velto
