// Elevation from the process token. CheckTokenMembership with a null token checks the
// thread's impersonation token or else the primary token of the process, and counts
// a group only when it is enabled: under UAC an administrator's filtered token holds
// Administrators as deny-only, so it reads false until the process is elevated. Where
// that check cannot be made, the token's own TokenElevation flag decides.
#include "platform/elevation.h"

#include <memory>

#include "platform/windows/unique_handle.h"
#include "platform/windows/win.h"

namespace velto::platform {
namespace {

struct SidFree {
  void operator()(PSID sid) const { FreeSid(sid); }
};

// 1 when the Administrators group (S-1-5-32-544) is enabled in the token, 0 when it
// is not, -1 when the check itself fails.
int administratorsMember() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID raw = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &raw))
    return -1;
  const std::unique_ptr<void, SidFree> admins(raw);
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, admins.get(), &member)) return -1;
  return member ? 1 : 0;
}

// TOKEN_ELEVATION of the process token: nonzero when the token has elevated rights.
bool tokenElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return elevation.TokenIsElevated != 0;
}

bool readElevation() {
  const int member = administratorsMember();
  return member >= 0 ? member == 1 : tokenElevated();
}

}  // namespace

bool processElevated() {
  static const bool elevated = readElevation();
  return elevated;
}

}  // namespace velto::platform
