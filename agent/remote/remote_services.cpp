#include "remote/remote_services.h"

#include "remote/repair_channel.h"
#include "remote/upload.h"

namespace velto {

RemoteServices defaultRemoteServices() { return {publishReport, runRepairChannel}; }

}  // namespace velto
