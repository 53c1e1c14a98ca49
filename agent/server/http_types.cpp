#include "server/http_types.h"

#include <algorithm>

#include "base/ascii.h"

namespace velto {
namespace {

bool sameName(std::string_view a, std::string_view b) { return equalsIgnoringAsciiCase(a, b); }

}  // namespace

void setHeader(HttpHeaders& headers, std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string headerValue(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) return v;
  }
  return {};
}

HttpReply textError(int status, std::string_view message) {
  HttpReply reply;
  reply.status = status;
  setHeader(reply.headers, "Content-Type", "text/plain; charset=utf-8");
  setHeader(reply.headers, "X-Content-Type-Options", "nosniff");
  reply.body = std::string(message) + "\n";
  return reply;
}

}  // namespace velto
