// The HTTP client on libcurl. Each request runs on its own easy handle inside its own
// multi handle, so a cancellation can wake the transfer's wait (curl_multi_wakeup)
// and end it at once, whatever phase it is in.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

namespace velto::platform {
namespace {

constexpr const char* kUserAgent = "VeltoPcRepair/1.0";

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

// The response body as it arrives: counted, and kept as far as the request allows.
struct Sink {
  std::string body;
  BodyUse use = BodyUse::kKeep;
  std::size_t limit = kReplyLimit;
  std::uint64_t received = 0;
  bool truncated = false;  // kKeepFirst stopped at its limit
  bool overLimit = false;  // kKeep refused a body past its limit
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * count;
  if (sink->use == BodyUse::kCount) {
    sink->received += len;
    return len;
  }
  const std::size_t room = sink->limit - sink->body.size();
  if (len <= room) {
    sink->body.append(data, len);
    sink->received += len;
    return len;
  }
  // Taking less than offered makes libcurl stop and close the connection.
  if (sink->use == BodyUse::kKeep) {
    sink->overLimit = true;
    sink->body.clear();
    sink->body.shrink_to_fit();
    return 0;
  }
  sink->body.append(data, room);
  sink->received += room;
  sink->truncated = true;
  return room;
}

std::string osErrorText(long osErrno) {
  return errorReason(std::error_code(static_cast<int>(osErrno), std::generic_category()).message());
}

// The reason part of an error, worded alike on both systems where it matters.
std::string failureReason(CURLcode code, const char* detail, long osErrno, std::chrono::milliseconds timeout) {
  const std::string text = errorReason(detail && *detail ? detail : curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out after " + durationText(timeout);
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return osErrno != 0 ? osErrorText(osErrno) : text;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "tls: " + text;
    case CURLE_PARTIAL_FILE:
      return "unexpected end of body";
    case CURLE_GOT_NOTHING:
      return "empty reply from server";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "unsupported protocol scheme";
    case CURLE_URL_MALFORMAT:
      return "invalid url: " + text;
    default:
      return text;
  }
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

struct HttpClient::Impl {
  Error setupError;      // why no request can be made, if something is wrong
  std::string caBundle;  // the system's CA bundle plus the extra CA; empty without one
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  if (!curlReady()) {
    impl_->setupError = Error("libcurl could not be initialised");
    return;
  }
#if VELTO_TEST_SEAMS
  if (options_.extraCaFile.empty()) return;
  std::ifstream extra(options_.extraCaFile, std::ios::binary);
  std::string extraPem((std::istreambuf_iterator<char>(extra)), std::istreambuf_iterator<char>());
  if (!extra || extraPem.empty()) {
    impl_->setupError = Error("reading extra CA certificate " + options_.extraCaFile + ": cannot read the file");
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

HttpClientResponse HttpClient::send(const ContextPtr& ctx, HttpClientRequest request) const {
  HttpClientResponse out;
  const auto fail = [&](const std::string& reason) {
    out.error = Error(methodTitle(request.method) + " \"" + request.url + "\": " + reason);
    return out;
  };
  if (impl_->setupError) return fail(impl_->setupError.text());
  if (ctx && ctx->done()) return fail(ctx->err().text());
  if (hasLineBreak(request.method) || request.method.empty()) return fail("invalid method");

  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return fail("libcurl could not create a transfer");
  CURL* h = easy.get();

  HeaderList headers;
  const auto append = [&headers](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) return false;
    if (head != headers.get()) {  // the first entry starts the list
      (void)headers.release();
      headers.reset(head);
    }
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
      return fail("invalid header field \"" + name + "\"");
    // "Name;" is libcurl's way of sending a header whose value is empty.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
  }
  // No "Expect: 100-continue" pause before a large body: a site that never answers
  // it would add a second to every upload.
  if (!append("Expect:")) return fail("out of memory");

  Sink sink;
  sink.use = request.bodyUse;
  sink.limit = request.maxBodyBytes;
  char detail[CURL_ERROR_SIZE] = {};
  const long timeoutMs = static_cast<long>(options_.timeout.count());

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // several threads: no SIGALRM for name lookups
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!impl_->caBundle.empty()) {
    curl_blob blob{impl_->caBundle.data(), impl_->caBundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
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

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return fail("libcurl could not start the transfer");
  std::atomic<bool> cancelled{false};
  {
    // Registered after the multi handle exists and dropped before it goes: the
    // callback only sets the flag and wakes the wait below.
    Context::Callback onCancel;
    if (ctx) {
      onCancel = ctx->onDone([&cancelled, m = multi.get()] {
        cancelled = true;
        curl_multi_wakeup(m);
      });
    }
    int running = 1;
    while (!cancelled) {
      const CURLMcode mc = curl_multi_perform(multi.get(), &running);
      if (mc != CURLM_OK) {
        curl_multi_remove_handle(multi.get(), h);
        return fail(errorReason(curl_multi_strerror(mc)));
      }
      if (running == 0) break;
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  out.status = static_cast<int>(status);
  CURLcode code = CURLE_OK;
  if (!cancelled) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
    }
  }
  curl_multi_remove_handle(multi.get(), h);
  out.truncated = sink.truncated;
  out.bodyBytes = sink.received;
  out.body = std::move(sink.body);
  if (cancelled) return fail(ctx->err().text());
  if (code == CURLE_WRITE_ERROR && sink.overLimit) return fail(replyTooLong(request.maxBodyBytes));
  if (code == CURLE_WRITE_ERROR && sink.truncated) code = CURLE_OK;  // stopped at the caller's limit
  if (code != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    return fail(failureReason(code, detail, osErrno, options_.timeout));
  }
  return out;
}

}  // namespace velto::platform
