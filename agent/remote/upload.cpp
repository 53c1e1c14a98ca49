// Report upload. Not built yet: a finished report stays local.
#include "core/app.h"

namespace velto {

Result<std::string> App::uploadAndOpen(std::shared_ptr<const Report>) {
  return {{}, Error("upload is not built yet")};
}

void App::setRepairStatus(const std::string& status, const std::string& message) {
  std::lock_guard lock(mu_);
  state_.repairStatus = status;
  if (!message.empty()) appendLogLocked("repair", message, true);
  broadcastLocked();
}

void App::repairLoop(const ContextPtr&) {}

}  // namespace velto
