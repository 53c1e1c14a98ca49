#pragma once
// Telling "no rights" apart from "not there". As a standard user several probes fail
// with access denied: Confirm-SecureBootUEFI and Get-Tpm, Get-BitLockerVolume,
// Get-StorageReliabilityCounter, Get-WinEvent on a log whose ACL keeps users out.
// Without this check such a failure would read as "Unsupported", "Not present" or
// "no counters", a fact about the machine instead of about the agent's rights.

#include <cstddef>
#include <string_view>

#include "base/script_text.h"

namespace velto {

/// The text a fact shows when the probe was refused for lack of administrator
/// rights. Stages treat it like "Unknown": no points either way, no finding.
inline constexpr std::string_view kNeedsAdminText = "Unknown (needs administrator)";

/// Test-NeedsAdmin (PowerShell 5.1): whether an ErrorRecord is a refusal for lack of
/// rights. Cmdlets word the refusal differently, so it checks the category
/// (PermissionDenied, which CIM cmdlets give for MI result 2), the error id
/// (UnauthorizedAccessException,<command>), and each exception down the inner chain:
/// System.UnauthorizedAccessException, HRESULT E_ACCESSDENIED (0x80070005 =
/// -2147024891) or WBEM_E_ACCESS_DENIED (0x80041003 = -2147217405), and a
/// CimException's NativeErrorCode AccessDenied. Also sets $needsAdmin to the text of
/// kNeedsAdminText. It names no cmdlet, so it matches no marker of the fake
/// powershell.exe's table.
inline constexpr char kTestNeedsAdminFunction[] = R"ps(
function Test-NeedsAdmin($record) {
  if ("$($record.CategoryInfo.Category)" -eq 'PermissionDenied') { return $true }
  if ("$($record.FullyQualifiedErrorId)" -match 'UnauthorizedAccess|AccessDenied') { return $true }
  for ($e = $record.Exception; $e; $e = $e.InnerException) {
    if ($e -is [System.UnauthorizedAccessException]) { return $true }
    if ($e.HResult -eq -2147024891 -or $e.HResult -eq -2147217405) { return $true }
    if ("$($e.NativeErrorCode)" -eq 'AccessDenied') { return $true }
  }
  return $false
}
$needsAdmin = 'Unknown (needs administrator)'
)ps";

/// The script `body` behind the Test-NeedsAdmin function, as one text.
template <std::size_t N>
consteval ScriptText<sizeof(kTestNeedsAdminFunction) + N - 1> withNeedsAdminCheck(const char (&body)[N]) {
  return joinScript(kTestNeedsAdminFunction, body);
}

}  // namespace velto
