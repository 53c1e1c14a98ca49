#pragma once
// Site address rules shared by the network stage, the upload and the repair channel.

#include <string>
#include <string_view>

namespace velto {

/// The site with every trailing "/" removed.
std::string trimTrailingSlashes(std::string_view site);

/// The site with its trailing "/" removed, followed by path ("/api/speed").
std::string siteEndpoint(std::string_view site, std::string_view path);

/// The host part of a site: the scheme and "://" cut, then everything from the first
/// "/" cut; a port stays ("127.0.0.1:8080").
std::string siteHost(std::string_view site);

/// Scheme and host of a site ("https://repair.velto.example"), as a browser's Origin
/// header names it.
std::string siteOrigin(std::string_view site);

}  // namespace velto
