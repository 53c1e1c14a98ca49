#pragma once
// Base64 with the URL-safe alphabet of RFC 4648 section 5, without padding.

#include <optional>
#include <string>
#include <string_view>

namespace velto {

std::string base64UrlEncode(std::string_view bytes);

/// The decoded bytes, or none for text with padding, characters outside the
/// alphabet, or an impossible length.
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace velto
