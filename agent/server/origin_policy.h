#pragma once
// Which web pages may call the local API. Browsers name the calling page in the
// Origin header; anything that is not a browser page sends none. The Host header is
// checked too: a page whose own domain name was re-pointed at 127.0.0.1 (DNS
// rebinding) counts as same-origin to the browser, which then sends no Origin on a
// GET, but its requests still carry that domain name as Host.

#include <string>
#include <string_view>

#include "server/http_types.h"

namespace velto {

/// True for no origin, for `siteOrigin` (the repair site's own https origin), and
/// for pages served over http from this machine ("http://127.0.0.1:<port>",
/// "http://localhost:<port>").
bool originAllowed(std::string_view origin, std::string_view siteOrigin);

/// Which pages a route admits, narrower than originAllowed where a route reveals or
/// acts on repair jobs: a page of another program on this machine must not learn
/// which job waits for consent, nor answer for the person at the PC.
enum class OriginReach {
  kLocalPages,  ///< originAllowed as it stands
  kRepairJobs,  ///< no origin, `pageOrigin` or `siteOrigin`
  kThisPage,    ///< no origin or `pageOrigin` only
};

/// Whether `origin`, already admitted by originAllowed, may use a route of `reach`.
/// `pageOrigin` is this agent's own page (pageOriginOf); empty admits no page.
bool originReaches(OriginReach reach, std::string_view origin, std::string_view siteOrigin,
                   std::string_view pageOrigin);

/// The origin of the page this agent serves on `listenHost` and `port`, as a browser
/// writes it in the Origin header: "http://" + host + ":" + port, the host lower-case
/// and an IPv6 literal in brackets; no port for 80. An empty host (every interface)
/// counts as 127.0.0.1.
std::string pageOriginOf(std::string_view listenHost, unsigned short port);

/// The headers every reply to an allowed request carries: the allowed methods and
/// headers and "nosniff", and for a non-empty origin also the origin itself, "Vary:
/// Origin" and the private-network permission the browser asks a public page for.
HttpHeaders originPolicyHeaders(std::string_view origin);

/// The name part of a "host:port" text: brackets of an IPv6 literal removed, the
/// port cut; the text itself when there is no port.
std::string hostName(std::string_view hostPort);

/// True for no Host header, and for a Host naming this machine by address rather
/// than by a domain: an IPv4 or IPv6 literal, "localhost", or `listenHost` (the host
/// of the listening address, which may be a name the user chose), with any port.
bool hostAllowed(std::string_view host, std::string_view listenHost);

}  // namespace velto
