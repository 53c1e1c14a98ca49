#pragma once
// The security facts as the page shows them: in words, not as the "Name=True" pairs
// the Windows query writes them in ("Present, ready=True", "Real-time=True,
// antivirus=False", "Domain=True, Private=True, Public=False").

#include <string>

namespace velto {

/// "Present, ready=True" → "Present, ready"; "Present, ready=False" → "Present, not
/// ready"; "Present, ready=Unknown" → "Present, readiness unknown". Any other text is
/// returned as it is.
std::string tpmWords(const std::string& tpm);

/// "Real-time=True, antivirus=False" → "Real-time protection on · antivirus off"; a
/// remark after " · " ("Passive Mode") is kept, an empty value reads "unknown". A
/// text not made of such pairs is returned as it is.
std::string defenderWords(const std::string& defender);

/// "Domain=True, Private=True, Public=False" → "On (Domain, Private) · off (Public)";
/// every profile on → "On (Domain, Private, Public)"; profiles without a value are
/// listed as "unknown (…)". A text not made of such pairs is returned as it is.
std::string firewallWords(const std::string& firewall);

}  // namespace velto
