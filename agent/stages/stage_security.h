#pragma once
// The "security" stage (stage_security.cpp).

#include "base/context.h"
#include "base/error.h"
#include "core/stage_host.h"

namespace velto {

/// The stage: Secure Boot, TPM, Defender, firewall, encryption and updates.
Result<StageOutcome> stageSecurity(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
