#pragma once
// Which web pages may call the local API. Browsers name the calling page in the
// Origin header; anything that is not a browser page sends none.

#include <string_view>

#include "server/http_types.h"

namespace velto {

/// True for no origin, for `siteOrigin` (the repair site's own https origin), and
/// for pages served over http from this machine ("http://127.0.0.1:<port>",
/// "http://localhost:<port>").
bool originAllowed(std::string_view origin, std::string_view siteOrigin);

/// The headers every reply to an allowed request carries: the allowed methods and
/// headers and "nosniff", and for a non-empty origin also the origin itself, "Vary:
/// Origin" and the private-network permission the browser asks a public page for.
HttpHeaders originPolicyHeaders(std::string_view origin);

}  // namespace velto
