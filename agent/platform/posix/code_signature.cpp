#include "platform/code_signature.h"

namespace velto::platform {

// Authenticode belongs to Windows programs: an ELF program of the host build carries
// no such signature, so it is exactly what the Windows build says of an unsigned
// file.
CodeSignature ownCodeSignature() { return {SignatureStatus::kUnsigned, {}, {}}; }

}  // namespace velto::platform
