#pragma once
// The sites layer the agent runs with.

#include "core/remote_host.h"

namespace velto {

/// The report upload (publishReport) and the repair channel (runRepairChannel).
RemoteServices defaultRemoteServices();

}  // namespace velto
