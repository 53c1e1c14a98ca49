#include "devsite/route_table.h"

#include <algorithm>

namespace velto::devsite {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-value decoding: "+" is a blank, %XX a byte; a broken escape stays as it is.
std::string decodeQueryValue(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> SiteRequest::param(const std::string& name) const {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const auto eq = pair.find('=');
    if (decodeQueryValue(pair.substr(0, eq)) == name)
      return eq == std::string::npos ? std::string() : decodeQueryValue(pair.substr(eq + 1));
    start = end + 1;
  }
  return std::nullopt;
}

std::string SiteRequest::header(const std::string& name) const { return headerValue(headers, name); }

Answer textAnswer(int status, const std::string& text) {
  Answer a;
  a.status = status;
  a.body = text + "\n";
  return a;
}

Answer jsonAnswer(int status, const JsonValue& value) {
  Answer a;
  a.status = status;
  a.contentType = "application/json";
  Result<std::string> text = encodeJsonValue(value);
  a.body = text.error() ? "null" : text.value();
  return a;
}

void RouteTable::add(std::string method, std::string path, RouteOptions options, RouteFn fn) {
  std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
  routes_.push_back(Route{std::move(method), std::move(path), options, std::move(fn)});
}

RouteTable::Match RouteTable::find(const std::string& method, const std::string& path) const {
  Match best;
  std::size_t bestLength = 0;
  for (const Route& r : routes_) {
    const bool prefix = r.path.size() > 1 && r.path.back() == '/';
    const bool matches = prefix ? path.size() > r.path.size() && path.starts_with(r.path) : path == r.path;
    if (!matches) continue;
    best.pathKnown = true;
    if (r.method != method) continue;
    const std::size_t length = prefix ? r.path.size() : path.size() + 1;  // exact beats prefix
    if (length > bestLength) {
      bestLength = length;
      best.route = &r;
      best.rest = prefix ? path.substr(r.path.size()) : std::string();
    }
  }
  return best;
}

}  // namespace velto::devsite
