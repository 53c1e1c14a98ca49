// The HTTP client on WinHTTP, in asynchronous mode: every step (send, response
// header, each read) completes through the status callback, and the calling thread
// waits for that completion, for the request's context, or for the time limit,
// whichever comes first. A cancelled or timed-out request is closed at once; what
// WinHTTP still delivers for it afterwards lands in its Exchange, which stays alive
// until WinHTTP reports the handle closed.
#include "platform/http_client.h"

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

constexpr const wchar_t* kUserAgent = L"VeltoPcRepair/1.0";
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

std::string failureReason(DWORD code, DWORD secureFlags, const std::string& host, std::chrono::milliseconds timeout,
                          bool readingBody) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to " + host;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine reports the socket's own code
      return "timed out after " + durationText(timeout);
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return readingBody ? "unexpected end of body" : "connection reset by the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "lookup " + host + ": no such host";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      if (code == ERROR_WINHTTP_SECURE_INVALID_CA) secureFlags |= WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
      if (code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID) secureFlags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
      return secureFailureText(secureFlags, host);
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "tls: secure channel error";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return readingBody ? "unexpected end of body" : "connection reset by the server";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "malformed HTTP response";
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid url";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unsupported protocol scheme";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

struct HttpClient::Impl {
  InternetHandle session;
  Error setupError;
  Certificate extraCa;
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  // Automatic proxy discovery as the system is set up (Windows 8.1 and later); where
  // that is unknown, the machine's WinHTTP proxy setting.
  HINTERNET session = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session)
    session = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session) {
    impl_->setupError = Error(systemErrorText("WinHttpOpen", GetLastError()));
    return;
  }
  impl_->session.reset(session);
  const DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                              WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST;
  if (WinHttpSetStatusCallback(session, onStatus, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    impl_->setupError = Error(systemErrorText("WinHttpSetStatusCallback", GetLastError()));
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
    impl_->setupError = Error("reading extra CA certificate " + options_.extraCaFile + ": not a PEM certificate");
    return;
  }
  impl_->extraCa.reset(cert);
#endif
}

HttpClient::~HttpClient() = default;

HttpClientResponse HttpClient::send(const ContextPtr& ctx, HttpClientRequest request) const {
  HttpClientResponse out;
  const auto fail = [&](const std::string& reason) {
    out.error = Error(methodTitle(request.method) + " \"" + request.url + "\": " + reason);
    return out;
  };
  if (impl_->setupError) return fail(impl_->setupError.text());
  if (ctx && ctx->done()) return fail(ctx->err().text());
  if (request.method.empty() || hasLineBreak(request.method)) return fail("invalid method");
  const auto deadline = Clock::now() + options_.timeout;

  // The URL's parts. WinHttpCrackUrl points into `wideUrl`.
  const std::wstring wideUrl = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wideUrl.empty() || !WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) {
    return fail(GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ? "unsupported protocol scheme" : "invalid url");
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return fail("unsupported protocol scheme");
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty() || target[0] != L'/') target.insert(target.begin(), L'/');
  const std::string hostText = narrow(host);

  std::wstring headerText;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
      return fail("invalid header field \"" + name + "\"");
    headerText += widen(name) + L": " + widen(value) + L"\r\n";
  }

  InternetHandle connection(WinHttpConnect(impl_->session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(systemErrorText("WinHttpConnect", GetLastError()));
  const std::wstring method = widen(request.method);
  InternetHandle handle(WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return fail(systemErrorText("WinHttpOpenRequest", GetLastError()));
  HINTERNET req = handle.get();

  auto ex = std::make_shared<Exchange>();
  if (!ex->event) return fail(systemErrorText("CreateEvent", GetLastError()));
  if (impl_->extraCa) ex->extraCa.reset(CertDuplicateCertificateContext(impl_->extraCa.get()));
  ex->self = ex;
  DWORD_PTR contextValue = reinterpret_cast<DWORD_PTR>(ex.get());
  if (!WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &contextValue, sizeof contextValue)) {
    ex->self.reset();  // no callback will ever see it
    return fail(systemErrorText("WinHttpSetOption", GetLastError()));
  }
  // From here the request handle owns a reference to the exchange (released by
  // HANDLE_CLOSING), so closing it is always safe, even with an operation pending.

  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
  if (ex->extraCa) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;  // the root is checked in trustedChain
    WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  // WinHTTP's own limits would end a slow step after 30 seconds; the overall limit
  // below is the one that counts.
  const int limitMs = static_cast<int>(std::min<long long>(options_.timeout.count(), 0x7fffffff));
  WinHttpSetTimeouts(req, limitMs, limitMs, limitMs, limitMs);

  UniqueHandle cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancelEvent) return fail(systemErrorText("CreateEvent", GetLastError()));
  Context::Callback onCancel;  // dropped before the event it sets
  if (ctx) onCancel = ctx->onDone([e = cancelEvent.get()] { SetEvent(e); });

  bool readingBody = false;
  // Waits for the step just started to complete. On a cancellation, the time limit
  // or a failed step, the request is closed and the error filled in.
  const auto await = [&](DWORD expected) -> bool {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    HANDLE waits[2] = {ex->event.get(), cancelEvent.get()};
    const DWORD r = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(std::max<long long>(left, 0)));
    if (r == WAIT_OBJECT_0 + 1) {
      handle.reset();
      fail(ctx->err().text());
      return false;
    }
    if (r != WAIT_OBJECT_0) {
      handle.reset();
      fail(r == WAIT_TIMEOUT ? "timed out after " + durationText(options_.timeout)
                             : systemErrorText("WaitForMultipleObjects", GetLastError()));
      return false;
    }
    DWORD completed, error, secureFlags;
    bool rejected;
    {
      std::lock_guard lock(ex->mu);
      completed = ex->completed;
      error = ex->error;
      secureFlags = ex->secureFlags;
      rejected = ex->certRejected;
    }
    if (rejected) {
      handle.reset();
      fail(secureFailureText(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, hostText));
      return false;
    }
    if (completed == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
      handle.reset();
      fail(failureReason(error, secureFlags, hostText, options_.timeout, readingBody));
      return false;
    }
    if (completed != expected) {
      handle.reset();
      fail("WinHTTP reported an unexpected step " + std::to_string(completed));
      return false;
    }
    return true;
  };

  const bool hasBody = request.method != "GET" && request.method != "HEAD";
  ex->body = std::move(request.body);
  const DWORD bodySize = static_cast<DWORD>(ex->body.size());
  if (!WinHttpSendRequest(req, headerText.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerText.c_str(),
                          headerText.empty() ? 0 : static_cast<DWORD>(-1L),
                          hasBody && bodySize ? ex->body.data() : WINHTTP_NO_REQUEST_DATA, hasBody ? bodySize : 0,
                          hasBody ? bodySize : 0, contextValue)) {
    const DWORD code = GetLastError();
    handle.reset();
    return fail(failureReason(code, 0, hostText, options_.timeout, false));
  }
  if (!await(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE)) return out;

  if (!WinHttpReceiveResponse(req, nullptr)) {
    const DWORD code = GetLastError();
    handle.reset();
    return fail(failureReason(code, 0, hostText, options_.timeout, false));
  }
  if (!await(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE)) return out;

  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  out.status = static_cast<int>(status);
  DWORD announced = 0;
  size = sizeof announced;
  const bool hasLength = WinHttpQueryHeaders(req, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                             WINHTTP_HEADER_NAME_BY_INDEX, &announced, &size,
                                             WINHTTP_NO_HEADER_INDEX) != FALSE;

  readingBody = true;
  std::string& body = out.body;
  std::uint64_t received = 0;
  // Ask what is available, then read exactly that much: a read for more than has
  // arrived may hold the calling thread until the rest comes (Wine does), where
  // neither the limit nor a cancellation could end it.
  const auto takeBytes = [&] {
    std::lock_guard lock(ex->mu);
    return ex->bytes;
  };
  for (;;) {
    if (!WinHttpQueryDataAvailable(req, nullptr)) {
      const DWORD code = GetLastError();
      handle.reset();
      return fail(failureReason(code, 0, hostText, options_.timeout, true));
    }
    if (!await(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE)) return out;
    const DWORD available = takeBytes();
    if (available == 0) break;
    if (!WinHttpReadData(req, ex->buffer.data(), std::min(available, kReadChunk), nullptr)) {
      const DWORD code = GetLastError();
      handle.reset();
      return fail(failureReason(code, 0, hostText, options_.timeout, true));
    }
    if (!await(WINHTTP_CALLBACK_STATUS_READ_COMPLETE)) return out;
    const DWORD got = takeBytes();
    if (got == 0) break;
    received += got;
    out.bodyBytes = received;
    if (request.bodyUse == BodyUse::kCount) continue;
    const std::size_t room = request.maxBodyBytes - body.size();
    if (got <= room) {
      body.append(ex->buffer.data(), got);
      continue;
    }
    if (request.bodyUse == BodyUse::kKeep) {
      handle.reset();
      body.clear();
      body.shrink_to_fit();
      return fail(replyTooLong(request.maxBodyBytes));
    }
    body.append(ex->buffer.data(), room);
    out.bodyBytes = received - (got - room);
    out.truncated = true;
    break;
  }
  handle.reset();
  // A connection closed before the announced length is a cut body, not the end.
  if (!out.truncated && hasLength && received < announced) return fail("unexpected end of body");
  return out;
}

}  // namespace velto::platform
