// The HTTP client's transfer on libcurl. Each request runs on its own easy handle
// inside its own multi handle, so a cancellation can wake the transfer's wait
// (curl_multi_wakeup) and end it at once, whatever phase it is in. The checks and
// the words of a failure are in platform/http_client.cpp.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/detail/http_transfer.h"

namespace velto::platform {
namespace {

// curl_global_init is not thread-safe; it runs once, before the first handle.
bool curlReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Taking less than offered makes libcurl stop and close the connection.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<detail::ResponseReader*>(user)->take(data, size * count);
}

std::string osErrorText(long osErrno) {
  return errorReason(std::error_code(static_cast<int>(osErrno), std::generic_category()).message());
}

// Why a transfer failed, worded alike on both systems where it matters.
Error failureReason(CURLcode code, const char* detail, long osErrno, std::chrono::milliseconds timeout) {
  const std::string text = errorReason(detail && *detail ? detail : curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return detail::timedOut(timeout);
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return Error(osErrno != 0 ? osErrorText(osErrno) : text);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Error("tls: " + text);
    case CURLE_PARTIAL_FILE:
      return Error("unexpected end of body");
    case CURLE_GOT_NOTHING:
      return Error("empty reply from server");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error("unsupported protocol scheme");
    case CURLE_URL_MALFORMAT:
      return Error("invalid url: " + text);
    default:
      return Error(text);
  }
}

// The request's header fields as libcurl's list, or why it could not be made.
Error headerList(const HeaderFields& fields, HeaderList& headers) {
  const auto append = [&headers](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) return false;
    if (head != headers.get()) {  // the first entry starts the list
      (void)headers.release();
      headers.reset(head);
    }
    return true;
  };
  for (const auto& [name, value] : fields) {
    // "Name;" is libcurl's way of sending a header whose value is empty.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return Error("out of memory");
  }
  // No "Expect: 100-continue" pause before a large body: a site that never answers
  // it would add a second to every upload.
  if (!append("Expect:")) return Error("out of memory");
  return {};
}

// Every option of one transfer: the URL and its schemes, TLS, the time limit, no
// redirects, the header fields, the method and its body, and where the body goes.
void setOptions(CURL* h, const HttpClientRequest& request, curl_slist* headers, std::string& caBundle,
                std::chrono::milliseconds timeout, char* detail, detail::ResponseReader& reader) {
  const long timeoutMs = static_cast<long>(timeout.count());
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // several threads: no SIGALRM for name lookups
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caBundle.empty()) {
    curl_blob blob{caBundle.data(), caBundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(h, CURLOPT_USERAGENT, detail::kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reader);
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
}

// Runs the transfer until it ends or ctx does (`cancelled`). Returns the multi
// handle's own failure, if it had one.
Error perform(CURLM* multi, const ContextPtr& ctx, std::atomic<bool>& cancelled) {
  // Registered after the multi handle exists and dropped before it goes: the
  // callback only sets the flag and wakes the wait below.
  Context::Callback onCancel;
  if (ctx) {
    onCancel = ctx->onDone([&cancelled, multi] {
      cancelled = true;
      curl_multi_wakeup(multi);
    });
  }
  int running = 1;
  while (!cancelled) {
    const CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return Error(errorReason(curl_multi_strerror(mc)));
    if (running == 0) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  return {};
}

// How the transfer of `h` ended, as the multi handle reports it.
CURLcode transferResult(CURLM* multi, CURL* h) {
  CURLcode code = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
  }
  return code;
}

}  // namespace

struct HttpClient::Impl {
  std::string caBundle;  // the system's CA bundle plus the extra CA; empty without one
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  if (!curlReady()) {
    setupError_ = Error("libcurl could not be initialised");
    return;
  }
#if VELTO_TEST_SEAMS
  if (options_.extraCaFile.empty()) return;
  std::ifstream extra(options_.extraCaFile, std::ios::binary);
  std::string extraPem((std::istreambuf_iterator<char>(extra)), std::istreambuf_iterator<char>());
  if (!extra || extraPem.empty()) {
    setupError_ = Error("reading extra CA certificate " + options_.extraCaFile + ": cannot read the file");
    return;
  }
  // A CA blob replaces the default bundle, so it carries that bundle too: the extra
  // certificate is added to the system's trust, never put in its place.
  Easy probe(curl_easy_init());
  char* defaultBundle = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &defaultBundle) == CURLE_OK && defaultBundle) {
    std::ifstream system(defaultBundle, std::ios::binary);
    impl_->caBundle.assign(std::istreambuf_iterator<char>(system), std::istreambuf_iterator<char>());
    if (!impl_->caBundle.empty() && impl_->caBundle.back() != '\n') impl_->caBundle += '\n';
  }
  impl_->caBundle += extraPem;
#endif
}

HttpClient::~HttpClient() = default;

Error HttpClient::transfer(const ContextPtr& ctx, HttpClientRequest& request, detail::ResponseReader& reader) const {
  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return Error("libcurl could not create a transfer");
  CURL* h = easy.get();
  HeaderList headers;
  if (Error e = headerList(request.headers, headers)) return e;
  char detail[CURL_ERROR_SIZE] = {};
  setOptions(h, request, headers.get(), impl_->caBundle, options_.timeout, detail, reader);

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return Error("libcurl could not start the transfer");
  std::atomic<bool> cancelled{false};
  const Error failed = perform(multi.get(), ctx, cancelled);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reader.setStatus(static_cast<int>(status));
  const CURLcode code = failed || cancelled ? CURLE_OK : transferResult(multi.get(), h);
  curl_multi_remove_handle(multi.get(), h);
  if (failed) return failed;
  if (cancelled) return ctx->err();
  if (code == CURLE_WRITE_ERROR && reader.overLimit()) return Error(replyTooLong(request.maxBodyBytes));
  // A body stopped at the first bytes the caller wants is a whole response.
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && reader.truncated())) return {};
  long osErrno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  return failureReason(code, detail, osErrno, options_.timeout);
}

}  // namespace velto::platform
