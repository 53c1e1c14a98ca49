#pragma once
// The free-space script: the drive that holds a path, by its root
// ([IO.Path]::GetPathRoot) without the trailing backslash and colon ("C:\" -> "C"),
// read with Get-PSDrive -Name; Free is in bytes.

#include <string>
#include <string_view>

#include "probes/ps_literal.h"

namespace velto::scripts {

/// The probe name of the free-space script.
inline constexpr std::string_view kDiskFreeName = "disk-free";

inline constexpr std::string_view kDiskFreeHead = "$root = [IO.Path]::GetPathRoot(";
inline constexpr std::string_view kDiskFreeTail = R"ps()
$name = ($root -replace '\\$', '') -replace ':$', ''
$drive = Get-PSDrive -Name $name
[pscustomobject]@{ freeMb = [math]::Round($drive.Free / 1MB, 0) } | ConvertTo-Json -Compress
)ps";

/// The script for `path`, which enters only as a single-quoted literal.
inline std::string diskFree(const std::string& path) {
  std::string script(kDiskFreeHead);
  script += psSingleQuoted(path);
  script += kDiskFreeTail;
  return script;
}

}  // namespace velto::scripts
