// The upload's pieces that need no App: the site's reply and the address of the
// report's page (declared in upload.h), apart so that they can be fuzzed alone.
#include "remote/upload.h"

#include "base/ascii.h"
#include "base/site_url.h"

namespace velto {

void decodeFields(FieldReader& r, UploadReply& reply) {
  r.read("id", reply.siteReportId);
  r.read("accessKey", reply.accessKey);
  r.read("url", reply.url);
}

std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool isRequestAddress(std::string_view url) {
  return startsWithIgnoringAsciiCase(url, "http://") || startsWithIgnoringAsciiCase(url, "https://");
}

bool isSitePath(std::string_view url) {
  // "//host" would name another host once joined to a site without a path, and
  // browsers read "\" as "/".
  if (url.empty() || url[0] != '/' || (url.size() > 1 && url[1] == '/')) return false;
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '\\') return false;
  }
  return true;
}

std::string reportPageAddress(std::string_view site, std::string_view url, std::string_view accessKey) {
  std::string address = siteEndpoint(site, url);
  if (accessKey.empty()) return address;
  address += address.find('?') == std::string::npos ? '?' : '&';
  address += "key=";
  address += queryEscape(accessKey);
  return address;
}

}  // namespace velto
