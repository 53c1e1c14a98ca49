#include "devsite/dev_site.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <random>

#include "common/job_signer.h"
#include "platform/net_probe.h"
#include "server/http_server.h"

namespace velto::devsite {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRequestLogSize = 1000;
constexpr std::size_t kPieceSize = 64 * 1024;
constexpr const char* kAdminPrefix = "/_admin/";

// Test data for generated bodies: one block of pseudo-random bytes, repeated.
const std::string& dataBlock() {
  static const std::string block = [] {
    std::string b(kPieceSize, '\0');
    std::mt19937 gen(20240601);
    for (char& c : b) c = static_cast<char>(gen() & 0xff);
    return b;
  }();
  return block;
}

bool bodyless(int status) { return status / 100 == 1 || status == 204 || status == 304; }

// A body sent in pieces: the route's text (padded with blanks past its end) or
// generated data, with an optional pause half way and an optional early end.
class PieceSource : public BodySource {
 public:
  PieceSource(std::string text, bool generated, std::uint64_t size, std::chrono::milliseconds stall, bool cut,
              ContextPtr stop)
      : text_(std::move(text)), generated_(generated), size_(size), stall_(stall), stop_(std::move(stop)) {
    if (stall_.count() > 0) stallAt_ = size_ / 2;
    if (cut) end_ = size_ / 2;
  }

  std::optional<std::string> next() override {
    if (pos_ >= end_) return std::nullopt;
    if (stallAt_ && pos_ >= *stallAt_) {
      stallAt_.reset();
      stop_->waitFor(stall_);
    }
    std::uint64_t limit = end_;
    if (stallAt_ && *stallAt_ > pos_) limit = std::min(limit, *stallAt_);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, limit - pos_));
    std::string piece;
    piece.reserve(n);
    for (std::size_t i = 0; i < n;) {
      const std::uint64_t at = pos_ + i;
      if (generated_) {
        const std::size_t offset = static_cast<std::size_t>(at % kPieceSize);
        const std::size_t take = std::min(n - i, kPieceSize - offset);
        piece.append(dataBlock(), offset, take);
        i += take;
      } else if (at < text_.size()) {
        const std::size_t take = std::min<std::size_t>(n - i, text_.size() - static_cast<std::size_t>(at));
        piece.append(text_, static_cast<std::size_t>(at), take);
        i += take;
      } else {
        piece.append(n - i, ' ');
        i = n;
      }
    }
    pos_ += n;
    return piece;
  }

 private:
  std::string text_;
  bool generated_;
  std::uint64_t size_;
  std::chrono::milliseconds stall_;
  ContextPtr stop_;
  std::uint64_t pos_ = 0;
  std::uint64_t end_ = size_;
  std::optional<std::uint64_t> stallAt_;
};

bool loopbackHostHeader(const std::string& host) {
  if (host.empty()) return false;
  // The Host header may come without a port; add one so it splits like an address.
  const bool hasPort = host.back() != ']' && host.find(':') != std::string::npos;
  return isLoopbackAddress(hasPort ? host : host + ":80");
}

}  // namespace

bool isLoopbackAddress(const std::string& hostPort) {
  const auto parts = platform::splitHostPort(hostPort);
  if (!parts) return false;
  if (parts->host == "localhost") return true;
  // IPv4 127.0.0.0/8 in dotted form, or IPv6 ::1; nothing else, and no names.
  const std::string& h = parts->host;
  if (h == "::1" || h == "0:0:0:0:0:0:0:1") return true;
  int dots = 0;
  std::size_t i = 0;
  int first = -1;
  while (i <= h.size()) {
    std::size_t j = i;
    while (j < h.size() && h[j] >= '0' && h[j] <= '9') ++j;
    if (j == i || j - i > 3) return false;
    const int octet = std::stoi(h.substr(i, j - i));
    if (octet > 255) return false;
    if (first < 0) first = octet;
    if (j == h.size()) break;
    if (h[j] != '.') return false;
    ++dots;
    i = j + 1;
  }
  return dots == 3 && first == 127;
}

struct DevSite::Impl : RequestHandler {
  explicit Impl(DevSiteOptions opts)
      : options(std::move(opts)),
        store(pathFromUtf8(options.dataDir)),
        desk(options.jobSigningSeed.empty() ? devtools::testSigningSeed() : options.jobSigningSeed),
        server(serverOptions(options)) {
    auto [ctx, cancel] = Context::withCancel(Context::background());
    stop = ctx;
    cancelStop = cancel;
  }

  static HttpServerOptions serverOptions(const DevSiteOptions& o) {
    HttpServerOptions s;
    s.workerThreads = std::max(2, o.workerThreads);
    return s;
  }

  HttpReply handle(const HttpRequest& request) override {
    const bool admin = request.path.starts_with(kAdminPrefix);
    std::string path = request.path;
    if (!admin && !options.basePath.empty()) {
      const std::string& base = options.basePath;
      if (path == base) {
        path = "/";
      } else if (path.starts_with(base + "/")) {
        path = path.substr(base.size());
      } else {
        return unmatched(request, false);
      }
    }
    const RouteTable& table = admin ? adminTable : siteTable;
    RouteTable::Match match = table.find(request.method, path);
    if (!match.route) return unmatched(request, match.pathKnown);
    const Route& route = *match.route;
    if (route.options.loopbackHostOnly && !loopbackHostHeader(request.host)) {
      return textError(403, "admin routes answer loopback Host names only");
    }

    SiteRequest site;
    site.method = request.method;
    site.path = path;
    site.rest = std::move(match.rest);
    site.query = request.query;
    site.host = request.host;
    site.headers = request.headers;
    std::optional<Fault> fault;
    if (route.options.faultable) fault = faults.take(route.name());

    if (!route.options.readsBody) return respond(request, route, std::move(site), fault);
    HttpReply reply;
    reply.bodyLimit = route.options.bodyLimit;
    reply.withBody = [this, request, &route, site = std::move(site), fault](std::string_view body) mutable {
      site.body = std::string(body);
      return respond(request, route, std::move(site), fault);
    };
    return reply;
  }

  HttpReply unmatched(const HttpRequest& request, bool pathKnown) {
    const int status = pathKnown ? 405 : 404;
    record(request, "", 0, status);
    return textError(status, pathKnown ? "method not allowed" : "not found");
  }

  HttpReply respond(const HttpRequest& request, const Route& route, SiteRequest site,
                    const std::optional<Fault>& fault) {
    Answer answer;
    if (fault && fault->status) {
      answer.status = *fault->status;
      answer.body = fault->body.value_or("");
    } else {
      answer = route.fn(site);
      if (fault && fault->body) {
        answer.body = *fault->body;
        answer.generatedBytes.reset();
      }
    }
    // The admin routes are not part of what the site received from the agent.
    if (!request.path.starts_with(kAdminPrefix)) record(request, route.name(), site.body.size(), answer.status);
    HttpReply reply = build(std::move(answer), fault);
    if (!fault || fault->delay.count() <= 0) return reply;
    HttpReply delayed;
    delayed.blocking = [reply = std::move(reply), delay = fault->delay, stopCtx = stop]() {
      stopCtx->waitFor(delay);
      return reply;
    };
    return delayed;
  }

  HttpReply build(Answer answer, const std::optional<Fault>& fault) {
    HttpReply reply;
    reply.status = answer.status;
    reply.headers = std::move(answer.headers);
    setHeader(reply.headers, "Cache-Control", "no-store");
    if (bodyless(answer.status)) return reply;
    setHeader(reply.headers, "Content-Type", answer.contentType);
    const bool generated = answer.generatedBytes.has_value();
    std::uint64_t size = generated ? *answer.generatedBytes : answer.body.size();
    if (fault && fault->bodyBytes) size = *fault->bodyBytes;
    const bool pieces =
        generated || size > answer.body.size() || (fault && (fault->stall.count() > 0 || fault->cut));
    if (!pieces) {
      reply.body = answer.body.substr(0, static_cast<std::size_t>(size));
      return reply;
    }
    reply.bodySource = std::make_shared<PieceSource>(std::move(answer.body), generated, size,
                                                     fault ? fault->stall : std::chrono::milliseconds(0),
                                                     fault && fault->cut, stop);
    reply.contentLength = size;
    return reply;
  }

  void record(const HttpRequest& request, std::string route, std::size_t bodyBytes, int status) {
    RequestRecord r;
    r.route = std::move(route);
    r.method = request.method;
    r.path = request.path;
    r.query = request.query;
    r.contentType = headerValue(request.headers, "Content-Type");
    r.bodyBytes = bodyBytes;
    r.status = status;
    r.headers = request.headers;
    r.arrived = std::chrono::steady_clock::now();
    std::lock_guard lock(mu);
    log.push_back(std::move(r));
    while (log.size() > kRequestLogSize) log.pop_front();
  }

  DevSiteOptions options;
  FaultTable faults;
  ReportStore store;
  RepairDesk desk;
  RouteTable siteTable;
  RouteTable adminTable;
  ContextPtr stop;
  CancelFn cancelStop;
  mutable std::mutex mu;  // guards log
  std::deque<RequestRecord> log;
  std::string host = "127.0.0.1";
  HttpServer server;  // last: stopped before the rest goes
  bool started = false;
};

DevSite::DevSite(DevSiteOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  std::string& base = impl_->options.basePath;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.empty() && base.front() != '/') base.insert(base.begin(), '/');
  addSpeedRoutes(*this);
  addReportRoutes(*this);
  addAdminRoutes(*this);
  addRepairRoutes(*this);
}

DevSite::~DevSite() { stop(); }

Error DevSite::start(const std::string& addr) {
  if (!isLoopbackAddress(addr)) return Error("devsite serves loopback only, not " + addr);
  if (impl_->started) return Error("devsite already started");
  if (Error e = impl_->store.prepare()) return e;
  const auto parts = platform::splitHostPort(addr);
  // "localhost" is taken as 127.0.0.1, so no name lookup can move the site elsewhere.
  impl_->host = parts->host == "localhost" ? "127.0.0.1" : parts->host;
  const std::string listenAddr =
      (impl_->host.find(':') != std::string::npos ? "[" + impl_->host + "]" : impl_->host) + ":" + parts->port;
  if (Error e = impl_->server.listen(listenAddr)) return e;
  // The server keeps a shared pointer to its handler; the Impl outlives the server's
  // use of it (the server is stopped in stop(), before the Impl goes).
  impl_->server.serve(std::shared_ptr<RequestHandler>(impl_.get(), [](RequestHandler*) {}));
  impl_->started = true;
  return {};
}

void DevSite::stop() {
  impl_->cancelStop();
  (void)impl_->server.shutdown(Clock::now() + std::chrono::seconds(2));
}

unsigned short DevSite::port() const { return impl_->server.port(); }

std::string DevSite::address() const {
  const std::string& h = impl_->host;
  return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(port());
}

std::string DevSite::url() const { return "http://" + address() + impl_->options.basePath; }

FaultTable& DevSite::faults() { return impl_->faults; }
ReportStore& DevSite::reports() { return impl_->store; }
RepairDesk& DevSite::repairDesk() { return impl_->desk; }
RouteTable& DevSite::routes() { return impl_->siteTable; }
RouteTable& DevSite::adminRoutes() { return impl_->adminTable; }
const DevSiteOptions& DevSite::options() const { return impl_->options; }
ContextPtr DevSite::stopContext() const { return impl_->stop; }

std::vector<RequestRecord> DevSite::requests() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

void DevSite::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

}  // namespace velto::devsite
