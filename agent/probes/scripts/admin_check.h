#pragma once
// The elevation check behind isAdmin.

#include <string_view>

namespace velto {

/// The elevation check's command (run without the preference line): prints True or
/// False.
inline constexpr std::string_view kAdminCheckScript =
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
    ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)";

}  // namespace velto
