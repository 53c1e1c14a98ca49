#include "server/origin_policy.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"

namespace velto {
namespace {

bool isIPv4Literal(std::string_view name) {
  int parts = 0;
  while (true) {
    const auto dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit)) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

bool originAllowed(std::string_view origin, std::string_view siteOrigin) {
  return origin.empty() || origin == siteOrigin || origin.starts_with("http://127.0.0.1:") ||
         origin.starts_with("http://localhost:");
}

bool originReaches(OriginReach reach, std::string_view origin, std::string_view siteOrigin,
                   std::string_view pageOrigin) {
  if (origin.empty()) return true;  // not a browser page
  const bool ownPage = !pageOrigin.empty() && origin == pageOrigin;
  switch (reach) {
    case OriginReach::kLocalPages:
      return true;
    case OriginReach::kRepairJobs:
      return ownPage || origin == siteOrigin;
    case OriginReach::kThisPage:
      return ownPage;
  }
  return false;
}

std::string pageOriginOf(std::string_view listenHost, unsigned short port) {
  const std::string host = listenHost.empty() ? std::string("127.0.0.1") : asciiLower(listenHost);
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string origin = "http://";
  if (ipv6) origin += '[';
  origin += host;
  if (ipv6) origin += ']';
  if (port != 80) {
    origin += ':';
    origin += std::to_string(port);
  }
  return origin;
}

HttpHeaders originPolicyHeaders(std::string_view origin) {
  HttpHeaders h;
  if (!origin.empty()) {
    h.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    h.emplace_back("Vary", "Origin");
    h.emplace_back("Access-Control-Allow-Private-Network", "true");
  }
  h.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  h.emplace_back("Access-Control-Allow-Headers", "Content-Type");
  h.emplace_back("X-Content-Type-Options", "nosniff");
  return h;
}

std::string hostName(std::string_view hostPort) {
  if (hostPort.starts_with('[')) {
    const auto close = hostPort.find(']');
    return std::string(hostPort.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  if (const auto colon = hostPort.rfind(':'); colon != std::string_view::npos) hostPort = hostPort.substr(0, colon);
  return std::string(hostPort);
}

bool hostAllowed(std::string_view host, std::string_view listenHost) {
  if (host.empty()) return true;  // HTTP/1.0 clients may leave it out
  if (host.starts_with('[')) return host.find(']') != std::string_view::npos;  // an IPv6 literal
  if (std::count(host.begin(), host.end(), ':') > 1) return false;
  const std::string name = asciiLower(hostName(host));
  return name == "localhost" || isIPv4Literal(name) || (!name.empty() && name == asciiLower(listenHost));
}

}  // namespace velto
