// Request targets (RFC 9112 section 3.2): origin form, absolute form and "*".
#include "server/request_target.h"

namespace velto {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
  if (target == "*") return RequestTarget{std::string(target), {}};
  std::string absolutePath;  // an absolute form's path with its query, "/" when it has none
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (target.starts_with(scheme)) {
      target.remove_prefix(scheme.size());
      const auto end = target.find_first_of("/?#");
      const std::string_view rest = end == std::string_view::npos ? std::string_view() : target.substr(end);
      if (!rest.starts_with('/')) absolutePath.push_back('/');
      absolutePath.append(rest.data(), rest.size());
      target = absolutePath;
      break;
    }
  }
  if (target.empty() || target[0] != '/') return std::nullopt;
  RequestTarget out;
  const auto fragment = target.find('#');
  if (fragment != std::string_view::npos) target = target.substr(0, fragment);
  if (const auto q = target.find('?'); q != std::string_view::npos) {
    out.query = std::string(target.substr(q + 1));
    target = target.substr(0, q);
  }
  std::string& path = out.path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      path += target[i];
      continue;
    }
    if (i + 2 >= target.size()) return std::nullopt;
    const int hi = hexDigit(target[i + 1]);
    const int lo = hexDigit(target[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace velto
