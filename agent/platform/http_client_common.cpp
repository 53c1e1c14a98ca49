// The parts of the HTTP client that are the same on every system: the shorthand
// calls and the wording of errors.
#include <cctype>
#include <cstdio>

#include "platform/http_client.h"

namespace velto::platform {

namespace {

void setBodyUse(HttpClientRequest& request, std::optional<std::size_t> firstBytes) {
  if (!firstBytes) return;  // the request's default: kept whole up to kReplyLimit
  request.bodyUse = BodyUse::kKeepFirst;
  request.maxBodyBytes = *firstBytes;
}

}  // namespace

HttpClientResponse HttpClient::get(const ContextPtr& ctx, std::string url, HeaderFields headers,
                                   std::optional<std::size_t> firstBytes) const {
  HttpClientRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers = std::move(headers);
  setBodyUse(request, firstBytes);
  return send(ctx, std::move(request));
}

HttpClientResponse HttpClient::post(const ContextPtr& ctx, std::string url, std::string contentType,
                                    std::string body, HeaderFields headers,
                                    std::optional<std::size_t> firstBytes) const {
  HttpClientRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", std::move(contentType));
  for (auto& field : headers) request.headers.push_back(std::move(field));
  request.body = std::move(body);
  setBodyUse(request, firstBytes);
  return send(ctx, std::move(request));
}

std::string replyTooLong(std::size_t limit) { return "reply body over " + std::to_string(limit) + " bytes"; }

std::string methodTitle(const std::string& method) {
  std::string out = method;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    out[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

std::string durationText(std::chrono::milliseconds d) {
  const long long ms = d.count();
  char buf[48];
  if (ms % 1000 == 0) {
    std::snprintf(buf, sizeof buf, "%llds", ms / 1000);
  } else if (ms < 1000) {
    std::snprintf(buf, sizeof buf, "%lldms", ms);
  } else {
    std::snprintf(buf, sizeof buf, "%gs", static_cast<double>(ms) / 1000.0);
  }
  return buf;
}

std::string errorReason(std::string text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && (isSpace(text.back()) || text.back() == '.')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  text.erase(0, start);
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace velto::platform
