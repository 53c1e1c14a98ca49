#include "base/site_url.h"

namespace velto {

std::string trimTrailingSlashes(std::string_view site) {
  while (!site.empty() && site.back() == '/') site.remove_suffix(1);
  return std::string(site);
}

std::string siteEndpoint(std::string_view site, std::string_view path) {
  return trimTrailingSlashes(site) + std::string(path);
}

std::string siteHost(std::string_view site) {
  if (const auto scheme = site.find("://"); scheme != std::string_view::npos) site.remove_prefix(scheme + 3);
  if (const auto slash = site.find('/'); slash != std::string_view::npos) site = site.substr(0, slash);
  return std::string(site);
}

std::string siteOrigin(std::string_view site) {
  const auto scheme = site.find("://");
  if (scheme == std::string_view::npos) return siteHost(site);
  return std::string(site.substr(0, scheme + 3)) + siteHost(site);
}

}  // namespace velto
