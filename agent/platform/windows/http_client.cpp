// The HTTP client's transfer on WinHTTP, in asynchronous mode: every step (send,
// response header, each read) completes through the status callback, and the calling
// thread waits for that completion, for the request's context, or for the time
// limit, whichever comes first. A cancelled or timed-out request is closed at once;
// what WinHTTP still delivers for it afterwards lands in its Exchange, which stays
// alive until WinHTTP reports the handle closed. The checks and the words of a
// failure are in platform/http_client.cpp.
#include "platform/http_client.h"

#include "platform/detail/http_transfer.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/win.h"

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace velto::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kReadChunk = 64 * 1024;

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

struct CertFreer {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

// One request's meeting point with the status callback.
struct Exchange {
  Exchange() : event(CreateEventW(nullptr, FALSE, FALSE, nullptr)), buffer(kReadChunk) {}

  UniqueHandle event;  // auto-reset: set once per completion
  std::mutex mu;      // guards the fields below
  DWORD completed = 0;     // the last completion (WINHTTP_CALLBACK_STATUS_*)
  DWORD error = 0;         // its error, for WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD bytes = 0;         // bytes available (DATA_AVAILABLE) or read (READ_COMPLETE)
  DWORD secureFlags = 0;   // why TLS failed (WINHTTP_CALLBACK_STATUS_FLAG_*)
  bool certRejected = false;
  Certificate extraCa;     // the test seam's extra trusted CA, if any
  std::shared_ptr<Exchange> self;  // released when WinHTTP closes the request handle
  std::string body;                // the request body, read by WinHTTP while it sends
  std::vector<char> buffer;        // where reads land
};

// With the extra CA of the test seam, WinHTTP is told to accept an unknown root
// (names and dates are still checked by it). This check then requires that the
// chain is trusted by the system, or ends in exactly the extra CA; otherwise the
// request is refused once the send completes.
bool trustedChain(HINTERNET request, const CERT_CONTEXT* extraCa) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server) return false;
  Certificate serverCert(server);
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!extra) return false;
  CertAddCertificateContextToStore(extra, extraCa, CERT_STORE_ADD_ALWAYS, nullptr);
  // Intermediate certificates the server sent along.
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(server->hCertStore, c)) != nullptr;)
    CertAddCertificateContextToStore(extra, c, CERT_STORE_ADD_USE_EXISTING, nullptr);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const BOOL built = CertGetCertificateChain(nullptr, server, nullptr, extra, &para, 0, nullptr, &chain);
  bool trusted = false;
  if (built && chain) {
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if (status == CERT_TRUST_NO_ERROR) {
      trusted = true;
    } else if (chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
      const DWORD others = status & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT |
                                                        CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                                        CERT_TRUST_IS_OFFLINE_REVOCATION);
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
      trusted = others == 0 && CertCompareCertificate(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, root->pCertInfo,
                                                      extraCa->pCertInfo);
    }
    CertFreeCertificateChain(chain);
  }
  CertCloseStore(extra, 0);
  return trusted;
}

void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;  // the session and connection handles carry no exchange
  auto* ex = reinterpret_cast<Exchange*>(context);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      if (ex->extraCa && !trustedChain(handle, ex->extraCa.get())) {
        std::lock_guard lock(ex->mu);
        ex->certRejected = true;
      }
      return;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      std::lock_guard lock(ex->mu);
      if (info && length >= sizeof(DWORD)) ex->secureFlags = *static_cast<const DWORD*>(info);
      return;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      {
        std::lock_guard lock(ex->mu);
        ex->completed = status;
        if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) ex->bytes = length;
        if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE)
          ex->bytes = info && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
        if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && info)
          ex->error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      }
      SetEvent(ex->event.get());
      return;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      std::shared_ptr<Exchange> last;  // may be the final reference: freed after the lock is gone
      std::lock_guard lock(ex->mu);
      last = std::move(ex->self);
      return;
    }
    default:
      return;
  }
}

std::string secureFailureText(DWORD flags, const std::string& host) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "tls: certificate signed by an unknown authority";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "tls: certificate is not valid for " + host;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "tls: certificate has expired or is not yet valid";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "tls: certificate has been revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) return "tls: certificate revocation could not be checked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "tls: invalid certificate";
  return "tls: secure connection failed";
}

// Why a step failed, from WinHTTP's or the socket's error code.
Error failureReason(DWORD code, DWORD secureFlags, const std::string& host, std::chrono::milliseconds timeout,
                    bool readingBody) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine reports the socket's own code
      return detail::timedOut(timeout);
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return Error("cannot connect to " + host);
    case WSAECONNREFUSED:
      return Error("connection refused");
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return Error(readingBody ? "unexpected end of body" : "connection reset by the server");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return Error("lookup " + host + ": no such host");
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      if (code == ERROR_WINHTTP_SECURE_INVALID_CA) secureFlags |= WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
      if (code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID) secureFlags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
      return Error(secureFailureText(secureFlags, host));
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return Error("tls: secure channel error");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return Error("malformed HTTP response");
    case ERROR_WINHTTP_INVALID_URL:
      return Error("invalid url");
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return Error("unsupported protocol scheme");
    default:
      return Error("WinHTTP error " + std::to_string(code));
  }
}

// The parts of a URL WinHTTP is given apart.
struct UrlParts {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring target;  // path and query, starting with "/"
  bool secure = false;
};

Result<UrlParts> crackUrl(const std::string& url) {
  // WinHttpCrackUrl points into `wideUrl`.
  const std::wstring wideUrl = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wideUrl.empty() || !WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts))
    return Error(GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ? "unsupported protocol scheme" : "invalid url");
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return Error("unsupported protocol scheme");
  UrlParts out;
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  out.target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out.target.empty() || out.target[0] != L'/') out.target.insert(out.target.begin(), L'/');
  return out;
}

// One request, in the steps it takes: open (connection, request handle, options),
// send, receive the response header, read the body. Every step that WinHTTP
// completes asynchronously is awaited together with the context and the overall
// time limit; a step that fails closes the request at once and says why.
class Request {
 public:
  Request(const ContextPtr& ctx, std::chrono::milliseconds timeout)
      : ctx_(ctx), timeout_(timeout), deadline_(Clock::now() + timeout) {}

  Error open(HINTERNET session, const CERT_CONTEXT* extraCa, const std::string& url, const std::string& method);
  Error send(HttpClientRequest& request);
  Error receiveHeader(detail::ResponseReader& reader);
  Error readBody(detail::ResponseReader& reader, std::size_t limit);

 private:
  Error await(DWORD expected);
  // The failure of a call WinHTTP refused at once (GetLastError), closing the request.
  Error refused(bool readingBody) {
    const DWORD code = GetLastError();
    handle_.reset();
    return failureReason(code, 0, host_, timeout_, readingBody);
  }
  DWORD takeBytes() {
    std::lock_guard lock(ex_->mu);
    return ex_->bytes;
  }

  const ContextPtr ctx_;
  const std::chrono::milliseconds timeout_;
  const Clock::time_point deadline_;
  std::string host_;  // as error texts name it
  InternetHandle connection_;
  InternetHandle handle_;  // the request; closed before the connection
  std::shared_ptr<Exchange> ex_;
  DWORD_PTR contextValue_ = 0;
  UniqueHandle cancelEvent_;
  Context::Callback onCancel_;  // dropped before the event it sets
  bool readingBody_ = false;
  bool hasLength_ = false;
  DWORD announced_ = 0;  // the Content-Length, when hasLength_
};

Error Request::open(HINTERNET session, const CERT_CONTEXT* extraCa, const std::string& url,
                    const std::string& method) {
  Result<UrlParts> parts = crackUrl(url);
  if (parts.error()) return parts.error();
  const UrlParts& u = parts.value();
  host_ = narrow(u.host);

  connection_.reset(WinHttpConnect(session, u.host.c_str(), u.port, 0));
  if (!connection_) return Error(systemErrorText("WinHttpConnect", GetLastError()));
  const std::wstring wideMethod = widen(method);
  handle_.reset(WinHttpOpenRequest(connection_.get(), wideMethod.c_str(), u.target.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   u.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle_) return Error(systemErrorText("WinHttpOpenRequest", GetLastError()));
  HINTERNET req = handle_.get();

  ex_ = std::make_shared<Exchange>();
  if (!ex_->event) return Error(systemErrorText("CreateEvent", GetLastError()));
  if (extraCa) ex_->extraCa.reset(CertDuplicateCertificateContext(extraCa));
  ex_->self = ex_;
  contextValue_ = reinterpret_cast<DWORD_PTR>(ex_.get());
  if (!WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &contextValue_, sizeof contextValue_)) {
    ex_->self.reset();  // no callback will ever see it
    return Error(systemErrorText("WinHttpSetOption", GetLastError()));
  }
  // From here the request handle owns a reference to the exchange (released by
  // HANDLE_CLOSING), so closing it is always safe, even with an operation pending.

  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
  if (ex_->extraCa) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;  // the root is checked in trustedChain
    WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  // WinHTTP's own limits would end a slow step after 30 seconds; the overall limit
  // is the one that counts.
  const int limitMs = static_cast<int>(std::min<long long>(timeout_.count(), 0x7fffffff));
  WinHttpSetTimeouts(req, limitMs, limitMs, limitMs, limitMs);

  cancelEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancelEvent_) return Error(systemErrorText("CreateEvent", GetLastError()));
  if (ctx_) onCancel_ = ctx_->onDone([e = cancelEvent_.get()] { SetEvent(e); });
  return {};
}

Error Request::send(HttpClientRequest& request) {
  std::wstring headerText;
  for (const auto& [name, value] : request.headers) headerText += widen(name) + L": " + widen(value) + L"\r\n";
  const bool hasBody = request.method != "GET" && request.method != "HEAD";
  ex_->body = std::move(request.body);  // read by WinHTTP while it sends
  const DWORD bodySize = static_cast<DWORD>(ex_->body.size());
  if (!WinHttpSendRequest(handle_.get(), headerText.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerText.c_str(),
                          headerText.empty() ? 0 : static_cast<DWORD>(-1L),
                          hasBody && bodySize ? ex_->body.data() : WINHTTP_NO_REQUEST_DATA, hasBody ? bodySize : 0,
                          hasBody ? bodySize : 0, contextValue_))
    return refused(false);
  return await(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
}

Error Request::receiveHeader(detail::ResponseReader& reader) {
  if (!WinHttpReceiveResponse(handle_.get(), nullptr)) return refused(false);
  if (Error e = await(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE)) return e;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(handle_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  reader.setStatus(static_cast<int>(status));
  size = sizeof announced_;
  hasLength_ = WinHttpQueryHeaders(handle_.get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &announced_, &size, WINHTTP_NO_HEADER_INDEX) != FALSE;
  return {};
}

Error Request::readBody(detail::ResponseReader& reader, std::size_t limit) {
  readingBody_ = true;
  // Ask what is available, then read exactly that much: a read for more than has
  // arrived may hold the calling thread until the rest comes (Wine does), where
  // neither the limit nor a cancellation could end it.
  for (;;) {
    if (!WinHttpQueryDataAvailable(handle_.get(), nullptr)) return refused(true);
    if (Error e = await(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE)) return e;
    const DWORD available = takeBytes();
    if (available == 0) break;
    if (!WinHttpReadData(handle_.get(), ex_->buffer.data(), std::min(available, kReadChunk), nullptr))
      return refused(true);
    if (Error e = await(WINHTTP_CALLBACK_STATUS_READ_COMPLETE)) return e;
    const DWORD got = takeBytes();
    if (got == 0) break;
    if (reader.take(ex_->buffer.data(), got) == got) continue;
    if (reader.overLimit()) {
      handle_.reset();
      return Error(replyTooLong(limit));
    }
    break;  // the first bytes the caller wants are in
  }
  handle_.reset();
  // A connection closed before the announced length is a cut body, not the end.
  if (hasLength_ && reader.shortOf(announced_)) return Error("unexpected end of body");
  return {};
}

// Waits for the step just started to complete. On a cancellation, the time limit or
// a failed step, the request is closed and the reason returned.
Error Request::await(DWORD expected) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  HANDLE waits[2] = {ex_->event.get(), cancelEvent_.get()};
  const DWORD r = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(std::max<long long>(left, 0)));
  if (r == WAIT_OBJECT_0 + 1) {
    handle_.reset();
    return ctx_->err();
  }
  if (r != WAIT_OBJECT_0) {
    handle_.reset();
    return r == WAIT_TIMEOUT ? detail::timedOut(timeout_)
                             : Error(systemErrorText("WaitForMultipleObjects", GetLastError()));
  }
  DWORD completed, error, secureFlags;
  bool rejected;
  {
    std::lock_guard lock(ex_->mu);
    completed = ex_->completed;
    error = ex_->error;
    secureFlags = ex_->secureFlags;
    rejected = ex_->certRejected;
  }
  if (rejected) {
    handle_.reset();
    return Error(secureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, host_));
  }
  if (completed == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    handle_.reset();
    return failureReason(error, secureFlags, host_, timeout_, readingBody_);
  }
  if (completed != expected) {
    handle_.reset();
    return Error("WinHTTP reported an unexpected step " + std::to_string(completed));
  }
  return {};
}

}  // namespace

struct HttpClient::Impl {
  InternetHandle session;
  Certificate extraCa;
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  // Automatic proxy discovery as the system is set up (Windows 8.1 and later); where
  // that is unknown, the machine's WinHTTP proxy setting.
  const std::wstring userAgent = widen(detail::kUserAgent);
  HINTERNET session = WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session)
    session = WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session) {
    setupError_ = Error(systemErrorText("WinHttpOpen", GetLastError()));
    return;
  }
  impl_->session.reset(session);
  const DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                              WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST;
  if (WinHttpSetStatusCallback(session, onStatus, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    setupError_ = Error(systemErrorText("WinHttpSetStatusCallback", GetLastError()));
    return;
  }

#if VELTO_TEST_SEAMS
  if (options_.extraCaFile.empty()) return;
  std::ifstream file(std::filesystem::path(widen(options_.extraCaFile)), std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  DWORD derSize = 0;
  std::vector<BYTE> der;
  if (!pem.empty() && CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                           nullptr, &derSize, nullptr, nullptr)) {
    der.resize(derSize);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &derSize, nullptr, nullptr))
      der.clear();
  }
  PCCERT_CONTEXT cert =
      der.empty() ? nullptr
                  : CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()));
  if (!cert) {
    setupError_ = Error("reading extra CA certificate " + options_.extraCaFile + ": not a PEM certificate");
    return;
  }
  impl_->extraCa.reset(cert);
#endif
}

HttpClient::~HttpClient() = default;

Error HttpClient::transfer(const ContextPtr& ctx, HttpClientRequest& request, detail::ResponseReader& reader) const {
  Request r(ctx, options_.timeout);
  if (Error e = r.open(impl_->session.get(), impl_->extraCa.get(), request.url, request.method)) return e;
  if (Error e = r.send(request)) return e;
  if (Error e = r.receiveHeader(reader)) return e;
  return r.readBody(reader, request.maxBodyBytes);
}

}  // namespace velto::platform
