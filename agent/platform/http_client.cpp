// The HTTP client's portable front: the checks every request passes before the
// system's transfer starts (posix/, windows/), the body as it arrives, the shorthand
// calls and the wording of errors.
#include "platform/http_client.h"

#include <cctype>
#include <cstdio>

#include "platform/detail/http_transfer.h"

namespace velto::platform {

namespace {

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Why a request may not be sent as it is; empty when it may.
Error refusal(const HttpClientRequest& request) {
  if (request.method.empty() || hasLineBreak(request.method)) return Error("invalid method");
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
      return Error("invalid header field \"" + name + "\"");
  }
  return {};
}

HttpClientResponse failedWith(Error error) {
  HttpClientResponse out;
  out.error = std::move(error);
  return out;
}

void setBodyUse(HttpClientRequest& request, std::optional<std::size_t> firstBytes) {
  if (!firstBytes) return;  // the request's default: kept whole up to kReplyLimit
  request.bodyUse = BodyUse::kKeepFirst;
  request.maxBodyBytes = *firstBytes;
}

}  // namespace

HttpClientResponse HttpClient::send(const ContextPtr& ctx, HttpClientRequest request) const {
  const std::string what = methodTitle(request.method) + " \"" + request.url + "\"";
  if (setupError_) return failedWith(setupError_.wrap(what));
  if (ctx && ctx->done()) return failedWith(ctx->err().wrap(what));
  if (Error e = refusal(request)) return failedWith(e.wrap(what));
  detail::ResponseReader reader(request);
  Error failed = transfer(ctx, request, reader);
  return std::move(reader).finish(failed ? failed.wrap(what) : Error());
}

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

namespace detail {

Error timedOut(std::chrono::milliseconds limit) { return Error(ErrorCode::kTimedOut, "timed out after " + durationText(limit)); }

std::size_t ResponseReader::take(const char* data, std::size_t size) {
  response_.bodyBytes += size;
  if (use_ == BodyUse::kCount) return size;
  const std::size_t room = limit_ - response_.body.size();
  if (size <= room) {
    response_.body.append(data, size);
    return size;
  }
  if (use_ == BodyUse::kKeep) {
    overLimit_ = true;
    response_.body.clear();
    response_.body.shrink_to_fit();
    return 0;
  }
  response_.body.append(data, room);
  response_.bodyBytes -= size - room;
  response_.truncated = true;
  return room;
}

HttpClientResponse ResponseReader::finish(Error error) && {
  response_.error = std::move(error);
  return std::move(response_);
}

}  // namespace detail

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
