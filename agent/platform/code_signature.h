#pragma once
// The Authenticode signature of the running program's own file, as the operating
// system judges it: read once at start-up for the banner, the State, `-version` and
// the report.

#include <string>

namespace velto::platform {

enum class SignatureStatus {
  kSigned,     // a signature that verifies, from a certificate this PC trusts for code
  kUnsigned,   // the file carries no signature
  kInvalid,    // a signature that does not verify: a changed file, an untrusted,
               // expired or revoked certificate, one not meant for code, ...
  kUnchecked,  // the check itself could not run
};

struct CodeSignature {
  SignatureStatus status = SignatureStatus::kUnsigned;
  std::string subject;  // the signing certificate's display name, when one could be read
  std::string reason;   // kInvalid, kUnchecked: what the check said, with its code
};

/// Checks this program's own file. Windows: WinVerifyTrust with the Authenticode
/// policy (WINTRUST_ACTION_GENERIC_VERIFY_V2), no user interface, no revocation check
/// and no network retrieval, so start-up never waits on the network; a revoked
/// certificate therefore still shows as signed. The host build's programs carry no
/// Authenticode signature: kUnsigned.
CodeSignature ownCodeSignature();

/// "Signed by <subject>", "Unsigned build", "Signature not valid: <reason>" or
/// "Signature not checked: <reason>".
std::string signatureText(const CodeSignature& signature);

}  // namespace velto::platform
