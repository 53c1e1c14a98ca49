#pragma once
// The repair channel of a published scan report.

#include "base/context.h"
#include "core/remote_host.h"

namespace velto {

/// Looks for a repair session of the host's published report on -site, then, while
/// one is open: pulses, polls for jobs, runs each job whose signature verifies and
/// posts its result, showing each step in the repair status. Runs until ctx ends.
void runRepairChannel(RemoteHost& host, const ContextPtr& ctx);

}  // namespace velto
