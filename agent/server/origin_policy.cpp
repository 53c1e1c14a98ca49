#include "server/origin_policy.h"

#include <string>

namespace velto {

bool originAllowed(std::string_view origin, std::string_view siteOrigin) {
  return origin.empty() || origin == siteOrigin || origin.starts_with("http://127.0.0.1:") ||
         origin.starts_with("http://localhost:");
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

}  // namespace velto
