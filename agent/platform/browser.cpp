// Which addresses may reach the system's URL handler; the handler itself is in
// posix/ and windows/.
#include "platform/browser.h"

#include "base/ascii.h"

namespace velto::platform {

void openBrowser(const std::string& url) {
  if (detail::isBrowserUrl(url)) launchBrowser(url);
}

namespace detail {

bool isBrowserUrl(std::string_view url) {
  const auto hasScheme = [&](std::string_view scheme) {
    return url.size() > scheme.size() && startsWithIgnoringAsciiCase(url, scheme);
  };
  if (!hasScheme("http://") && !hasScheme("https://")) return false;
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

}  // namespace detail
}  // namespace velto::platform
