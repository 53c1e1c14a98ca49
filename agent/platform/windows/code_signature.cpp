#include "platform/code_signature.h"

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/windows/win.h"
// After windows.h: the certificate and trust-provider declarations.
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

namespace velto::platform {
namespace {

// wintrust.dll is loaded from the system folder by full search path rather than
// imported: an imported DLL that is not a known system DLL is first looked for beside
// the program, and this program is often run from a downloads folder. The WTHelper
// functions have no import library on Windows either (WinVerifyTrust documentation).
using WinVerifyTrustFn = LONG(WINAPI*)(HWND, GUID*, LPVOID);
using ProvDataFromStateDataFn = CRYPT_PROVIDER_DATA*(WINAPI*)(HANDLE);
using ProvSignerFromChainFn = CRYPT_PROVIDER_SGNR*(WINAPI*)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD);

struct FreeModule {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule>;

template <class Fn>
Fn procAddress(HMODULE module, const char* name) {
  // Through void(*)(), the one function pointer type GCC lets any other be cast from.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::string hexCode(LONG code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(code));
  return buf;
}

// The WinVerifyTrust result in words (WinVerifyTrust and CertVerifyCertificateChainPolicy
// documentation), with its code.
std::string failureText(LONG code) {
  std::string words;
  switch (static_cast<HRESULT>(code)) {
    case TRUST_E_BAD_DIGEST: words = "the file was changed after it was signed"; break;
    case CERT_E_UNTRUSTEDROOT: words = "the certificate chain ends in a root this PC does not trust"; break;
    case CERT_E_CHAINING: words = "the certificate chain does not reach a trusted root"; break;
    case CERT_E_EXPIRED: words = "the signing certificate has expired or is not valid yet"; break;
    case CERT_E_REVOKED: words = "the signing certificate has been revoked"; break;
    case CERT_E_WRONG_USAGE: words = "the certificate is not one for signing programs"; break;
    case TRUST_E_EXPLICIT_DISTRUST: words = "the signing certificate is marked as distrusted on this PC"; break;
    case TRUST_E_SUBJECT_NOT_TRUSTED: words = "this PC does not trust the signer"; break;
    case CRYPT_E_SECURITY_SETTINGS: words = "this PC's security settings do not allow the check"; break;
    case TRUST_E_NOSIGNATURE: words = "the signature could not be read"; break;
    default: words = "the signature does not verify"; break;
  }
  return words + " (" + hexCode(code) + ")";
}

std::wstring ownPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: a long path
  }
}

CodeSignature unchecked(std::string reason) { return {SignatureStatus::kUnchecked, {}, std::move(reason)}; }

}  // namespace

CodeSignature ownCodeSignature() {
  const std::wstring path = ownPath();
  if (path.empty()) return unchecked(systemErrorText("the program's own path is unknown", GetLastError()));
  UniqueModule wintrust(LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!wintrust) return unchecked(systemErrorText("wintrust.dll could not be loaded", GetLastError()));
  const auto verify = procAddress<WinVerifyTrustFn>(wintrust.get(), "WinVerifyTrust");
  const auto provData = procAddress<ProvDataFromStateDataFn>(wintrust.get(), "WTHelperProvDataFromStateData");
  const auto provSigner = procAddress<ProvSignerFromChainFn>(wintrust.get(), "WTHelperGetProvSignerFromChain");
  if (!verify || !provData || !provSigner) return unchecked("wintrust.dll lacks WinVerifyTrust or its helpers");

  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  // Keep the state, to read the signer from it after the check.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE: no interactive user, never a dialog.
  const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
  const LONG result = verify(noWindow, &action, &data);
  const DWORD detail = GetLastError();

  CodeSignature out;
  bool signerFound = false;
  if (CRYPT_PROVIDER_DATA* prov = data.hWVTStateData ? provData(data.hWVTStateData) : nullptr) {
    const CRYPT_PROVIDER_SGNR* signer = provSigner(prov, 0, FALSE, 0);
    if (signer && signer->csCertChain > 0 && signer->pasCertChain[0].pCert) {
      signerFound = true;
      wchar_t name[256] = {};
      const DWORD n = CertGetNameStringW(signer->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                         name, static_cast<DWORD>(std::size(name)));
      if (n > 1) out.subject = narrow(std::wstring_view(name, n - 1));
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  verify(noWindow, &action, &data);

  if (result == ERROR_SUCCESS && !signerFound) {
    // Trusted, yet no signing certificate to name: not a verdict to pass on as
    // "signed" (seen under Wine when the trust provider could not be loaded and no
    // step of the check ran).
    out = unchecked("the check named no signer (" + hexCode(result) + ")");
  } else if (result == ERROR_SUCCESS) {
    out.status = SignatureStatus::kSigned;
  } else if (result == TRUST_E_NOSIGNATURE &&
             (detail == static_cast<DWORD>(TRUST_E_NOSIGNATURE) ||
              detail == static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN) ||
              detail == static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN))) {
    // No signature at all, as opposed to one that could not be read (the check's
    // last error tells them apart).
    out = {SignatureStatus::kUnsigned, {}, {}};
  } else {
    out.status = SignatureStatus::kInvalid;
    out.reason = failureText(result);
  }
  return out;
}

}  // namespace velto::platform
