#pragma once
// The installed hot fixes as the Windows health and security scripts read them:
// every Win32_QuickFixEngineering entry with its raw InstalledOn text (the CIM
// property itself, not the InstalledOn that Get-HotFix's type data parses with the
// invariant culture), and the short date pattern of the current culture, in which
// that text is usually written. probes/hot_fixes.h reads the dates.

namespace velto::scripts {

/// Leaves the entries in $hotFixes ({id, installedOn}) and the pattern in $dateFormat.
inline constexpr char kHotFixesFragment[] = R"ps(
$dateFormat = "$((Get-Culture).DateTimeFormat.ShortDatePattern)"
$hotFixes = @(Get-CimInstance -ClassName Win32_QuickFixEngineering -ErrorAction SilentlyContinue | ForEach-Object {
  [pscustomobject]@{ id = "$($_.HotFixID)"; installedOn = "$($_.CimInstanceProperties['InstalledOn'].Value)" }
}))ps";

}  // namespace velto::scripts
