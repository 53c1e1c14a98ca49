#pragma once
// The system's way to open a web address in the user's default browser.

#include <string>

namespace velto::platform {

/// Starts the system's URL handler for `url` without waiting for it (rundll32
/// url.dll,FileProtocolHandler on Windows, xdg-open elsewhere); errors are ignored.
/// The caller decides which addresses are safe to open.
void launchBrowser(const std::string& url);

}  // namespace velto::platform
