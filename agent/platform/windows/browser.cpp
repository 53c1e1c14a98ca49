#include "platform/browser.h"

#include "platform/process.h"

namespace velto::platform {

void launchBrowser(const std::string& url) { startDetached("rundll32", {"url.dll,FileProtocolHandler", url}); }

}  // namespace velto::platform
