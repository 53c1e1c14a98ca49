#include "platform/code_signature.h"

namespace velto::platform {

std::string signatureText(const CodeSignature& signature) {
  switch (signature.status) {
    case SignatureStatus::kSigned:
      return "Signed by " + (signature.subject.empty() ? std::string("an unnamed signer") : signature.subject);
    case SignatureStatus::kUnsigned:
      return "Unsigned build";
    case SignatureStatus::kInvalid:
      return "Signature not valid: " + signature.reason;
    case SignatureStatus::kUnchecked:
      return "Signature not checked: " + signature.reason;
  }
  return "Signature not checked: unknown state";
}

}  // namespace velto::platform
