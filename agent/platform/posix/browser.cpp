#include "platform/browser.h"

#include "platform/process.h"

namespace velto::platform {

void launchBrowser(const std::string& url) { startDetached("xdg-open", {url}); }

}  // namespace velto::platform
