#pragma once
// Opening a web address in the user's default browser.

#include <string>
#include <string_view>

namespace velto::platform {

/// Opens an http:// or https:// URL in the default browser without waiting (rundll32
/// url.dll,FileProtocolHandler on Windows, xdg-open elsewhere). Any other text is
/// not opened, since the Windows handler would also run files and programs. Every
/// error is ignored.
void openBrowser(const std::string& url);

/// Starts the system's URL handler for `url` without waiting for it; errors are
/// ignored. The caller decides which addresses are safe to open (openBrowser).
void launchBrowser(const std::string& url);

namespace detail {
/// Whether openBrowser may hand the text to the system: http(s) only, no control characters.
bool isBrowserUrl(std::string_view url);
}  // namespace detail

}  // namespace velto::platform
