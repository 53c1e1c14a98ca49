// The HTTP server on Boost.Beast: the listener, one session per connection, event
// streams and graceful shutdown. This is the agent's one source file that includes
// Beast and Asio, so their heavy templates are compiled once.
#include "server/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/context.h"

namespace velto {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// A request header may be as large as any browser sends (1 MiB and some slack).
constexpr std::uint32_t kHeaderLimit = (1u << 20) + 4096;
// A body the route did not read is skipped up to this size to keep the connection.
constexpr std::size_t kDrainLimit = 256 * 1024;
// How long a closing connection keeps reading what the client still sends, so that
// closing with unread bytes does not reset the connection before the reply arrives.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kReadChunk = 16 * 1024;
// Beast's header container keeps each field name and value below 64 KiB and throws
// std::length_error for a longer one.
constexpr std::size_t kMaxFieldBytes = std::numeric_limits<std::uint16_t>::max() - 2;

// The request parser, with a field too long for the header container reported as
// the header-limit error (431) instead of an exception thrown out of the I/O thread.
// It covers the header and a chunked body's trailer fields alike.
class RequestParser : public http::request_parser<http::buffer_body> {
 private:
  void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                     beast::error_code& ec) override {
    if (nameText.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
      ec = http::error::header_limit;
      return;
    }
    get().insert(name, nameText, value);
  }
};

class Session;

// What the listener, the sessions and HttpServer share. Sessions hold it by
// shared_ptr, so it outlives every connection.
struct Shared {
  HttpServerOptions options;
  std::shared_ptr<RequestHandler> handler;
  std::function<void(const std::string&)> logError;  // from the options; may be empty
  net::thread_pool* workers = nullptr;  // owned by HttpServer, joined after the I/O threads
  std::atomic<bool> shuttingDown{false};

  std::mutex mu;
  std::condition_variable changed;  // an open connection closed
  std::map<std::uint64_t, std::weak_ptr<Session>> open;
  std::uint64_t nextId = 1;

  std::uint64_t add(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(mu);
    open.emplace(nextId, session);
    return nextId++;
  }

  void remove(std::uint64_t id) {
    {
      std::lock_guard lock(mu);
      open.erase(id);
    }
    changed.notify_all();
  }

  std::vector<std::shared_ptr<Session>> openSessions() {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<Session>> out;
    for (const auto& [id, weak] : open) {
      if (auto s = weak.lock()) out.push_back(std::move(s));
    }
    return out;
  }

  bool waitAllClosedUntil(Clock::time_point deadline) {
    std::unique_lock lock(mu);
    return changed.wait_until(lock, deadline, [this] { return open.empty(); });
  }
};

// Wakes an event-stream session when its subscriber queue receives a snapshot. The
// queue calls it on the broadcasting thread, so it only posts; disarm() makes sure
// nothing is posted once the session is gone.
class StreamWaker {
 public:
  using Executor = beast::tcp_stream::executor_type;

  void arm(Executor executor, std::function<void()> wake) {
    std::lock_guard lock(mu_);
    executor_.emplace(std::move(executor));
    wake_ = std::move(wake);
  }

  void disarm() {
    std::lock_guard lock(mu_);
    executor_.reset();
    wake_ = nullptr;
  }

  void fire() {
    std::lock_guard lock(mu_);
    if (executor_) net::post(*executor_, wake_);
  }

 private:
  std::mutex mu_;
  std::optional<Executor> executor_;
  std::function<void()> wake_;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path and query of a request target.
struct Target {
  std::string path;   // percent escapes decoded
  std::string query;  // raw, without "?" and any "#" part
};

// Splits a request target: origin form ("/api/state?x=1"), absolute form
// ("http://127.0.0.1:12398/api/state") or "*". Empty when the target is malformed.
std::optional<Target> requestTarget(std::string_view target) {
  if (target == "*") return Target{std::string(target), {}};
  std::string absolutePath;  // an absolute form's path with its query, "/" when it has none
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (target.starts_with(scheme)) {
      target.remove_prefix(scheme.size());
      const auto end = target.find_first_of("/?#");
      const std::string_view rest = end == std::string_view::npos ? std::string_view() : target.substr(end);
      absolutePath = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
      target = absolutePath;
      break;
    }
  }
  if (target.empty() || target[0] != '/') return std::nullopt;
  Target out;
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

// Runs one step of serving a request (a route, a body's consumer, a piece source)
// and turns an exception it throws into `onThrow()`'s value after logging it once:
// a fault in one request ends that request, never the agent.
template <class Step, class Fallback>
auto guarded(const Shared& shared, std::string_view what, Step&& step, Fallback&& onThrow) -> decltype(step()) {
  std::string reason;
  try {
    return step();
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown exception";
  }
  if (shared.logError) shared.logError("http: " + std::string(what) + ": " + reason);
  return onThrow();
}

HttpReply internalError() { return textError(500, "500 Internal Server Error"); }

bool isHttpParseError(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// One connection: reads requests one after another, hands each to the route table
// and writes its reply; or, for an event stream, writes snapshots until the client
// goes. Every handler runs on the connection's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)), tick_(stream_.get_executor()) {}

  // A session normally leaves the open set in close(); one torn down without it
  // (its handler unwound by an exception) must not hold shutdown to its deadline.
  ~Session() {
    if (!closed_ && id_ != 0) shared_->remove(id_);
  }

  void start() {
    id_ = shared_->add(shared_from_this());
    acceptedAt_ = Clock::now();
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::awaitRequest, shared_from_this()));
  }

  /// Closes the connection if it is waiting for a request (shutdown).
  void closeIfIdle() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ == Phase::kIdle) self->close();
    });
  }

  /// Closes the connection whatever it is doing (shutdown deadline).
  void forceClose() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

 private:
  enum class Phase { kIdle, kActive, kStream };

  // --- Requests -----------------------------------------------------------------

  void awaitRequest() {
    if (closed_) return;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // bodies are limited by reading less
    if (shared_->shuttingDown) return close();
    if (first_) {
      // The first request's header must arrive within the limit of the connection's start.
      stream_.expires_at(acceptedAt_ + shared_->options.headerTimeout);
    } else if (buffer_.size() == 0) {
      stream_.expires_never();  // waiting for the next request has no limit
    }
    if (buffer_.size() > 0) {  // a pipelined request is already here
      phase_ = Phase::kActive;
      if (!first_) stream_.expires_after(shared_->options.headerTimeout);
      return readHeader();
    }
    phase_ = Phase::kIdle;
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            beast::bind_front_handler(&Session::onFirstBytes, shared_from_this()));
  }

  void onFirstBytes(beast::error_code ec, std::size_t n) {
    if (closed_) return;
    if (ec) return close();
    buffer_.commit(n);
    phase_ = Phase::kActive;
    if (!first_) stream_.expires_after(shared_->options.headerTimeout);
    readHeader();
  }

  void readHeader() {
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::onHeader, shared_from_this()));
  }

  void onHeader(beast::error_code ec, std::size_t) {
    if (closed_) return;
    first_ = false;
    stream_.expires_never();
    if (ec == http::error::header_limit) return failRequest(431, "431 Request Header Fields Too Large");
    if (isHttpParseError(ec)) return failRequest(400, "400 Bad Request");
    if (ec) return close();  // the client went away, or its time for the header ran out

    const auto& req = parser_->get();
    version_ = req.version();
    keepAlive_ = req.keep_alive();
    head_ = req.method() == http::verb::head;
    expectContinue_ = version_ >= 11 && beast::iequals(req[http::field::expect], "100-continue");
    std::optional<Target> target = requestTarget(std::string_view(req.target().data(), req.target().size()));
    if (!target) return failRequest(400, "400 Bad Request");

    HttpRequest request;
    request.method = std::string(req.method_string());
    request.path = std::move(target->path);
    request.query = std::move(target->query);
    request.origin = std::string(req[http::field::origin]);
    request.host = std::string(req[http::field::host]);
    for (const auto& field : req) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    HttpReply reply = guarded(
        *shared_, request.method + " " + request.path, [&] { return shared_->handler->handle(request); },
        [this] {
          keepAlive_ = false;
          return internalError();
        });
    dispatchReply(std::move(reply));
  }

  void dispatchReply(HttpReply reply) {
    if (reply.stream) return startStream(std::move(reply));
    if (reply.withBody) {
      withBody_ = std::move(reply.withBody);
      return readBody(reply.bodyLimit, true, &Session::onBodyRead);
    }
    if (reply.blocking) return runBlocking(std::move(reply.blocking));
    if (reply.bodySource && !head_) return startBodyStream(std::move(reply));
    writeReply(std::move(reply));
  }

  // A malformed request: the reply names the problem and the connection closes.
  void failRequest(int status, std::string_view text) {
    if (version_ == 0) version_ = 11;
    keepAlive_ = false;
    HttpReply reply = textError(status, text);
    reply.body = std::string(text);
    writeReply(std::move(reply));
  }

  // --- Bodies ---------------------------------------------------------------------

  // Reads body bytes until the body ends or `limit` bytes were read (kept in body_
  // when `keep`), then calls `next`.
  void readBody(std::size_t limit, bool keep, void (Session::*next)()) {
    bodyLimit_ = limit;
    keepBody_ = keep;
    bodyNext_ = next;
    bodyRead_ = 0;
    body_.clear();
    if (expectContinue_ && !parser_->is_done()) {
      // The client waits for this before it sends the body.
      expectContinue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (self->closed_) return;
                                if (ec) return self->close();
                                self->readBodyChunk();
                              });
    }
    readBodyChunk();
  }

  void readBodyChunk() {
    if (parser_->is_done() || bodyRead_ >= bodyLimit_) return (this->*bodyNext_)();
    auto& body = parser_->get().body();
    const std::size_t want = std::min(chunk_.size(), bodyLimit_ - bodyRead_);
    body.data = chunk_.data();
    body.size = want;
    body.more = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this(), want](beast::error_code ec, std::size_t) {
                       if (self->closed_) return;
                       if (ec == http::error::need_buffer) ec = {};
                       if (ec) return self->close();
                       const std::size_t got = want - self->parser_->get().body().size;
                       if (self->keepBody_) self->body_.append(self->chunk_.data(), got);
                       self->bodyRead_ += got;
                       self->readBodyChunk();
                     });
  }

  void onBodyRead() {
    auto then = std::move(withBody_);
    withBody_ = nullptr;
    HttpReply reply = guarded(*shared_, "request body", [&] { return then(body_); }, [this] {
      keepAlive_ = false;
      return internalError();
    });
    body_.clear();
    body_.shrink_to_fit();
    dispatchReply(std::move(reply));
  }

  void onDrained() {
    if (!parser_->is_done()) return lingerAndClose();  // too much left to skip
    awaitRequest();
  }

  // --- Replies --------------------------------------------------------------------

  void runBlocking(std::function<HttpReply()> work) {
    auto self = shared_from_this();
    auto guard = net::make_work_guard(stream_.get_executor());
    net::post(*shared_->workers, [self, work = std::move(work), guard = std::move(guard)]() mutable {
      // An exception must not escape into the worker pool, which would end the process.
      bool faulted = false;
      HttpReply reply = guarded(*self->shared_, "blocking reply", work, [&faulted] {
        faulted = true;
        return internalError();
      });
      net::post(self->stream_.get_executor(), [self, reply = std::move(reply), faulted]() mutable {
        if (faulted) self->keepAlive_ = false;
        if (!self->closed_) self->dispatchReply(std::move(reply));
      });
      guard.reset();
    });
  }

  // Whether the connection can serve another request after this reply. A body left
  // unread is skipped after the reply when it is small; a larger one ends the
  // connection, which the reply announces.
  bool keepAfterReply() const {
    bool keep = keepAlive_ && !shared_->shuttingDown;
    if (keep && !parser_->is_done()) {
      const auto unread = parser_->content_length_remaining();
      if (unread && *unread > kDrainLimit) keep = false;
      // A client still waiting for "100 Continue" may or may not send its body now;
      // the connection cannot be reused safely.
      if (expectContinue_) keep = false;
    }
    return keep;
  }

  // After a reply has been written: the next request, or the end of the connection.
  void afterReply(bool keep) {
    if (!keep) return lingerAndClose();
    if (!parser_->is_done()) return readBody(kDrainLimit, false, &Session::onDrained);
    awaitRequest();
  }

  void writeReply(HttpReply reply) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version_);
    res->result(static_cast<unsigned>(reply.status));
    for (auto& [name, value] : reply.headers) res->set(name, value);
    res->body() = std::move(reply.body);
    const bool bodyless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
    if (!bodyless) res->prepare_payload();
    const bool keep = keepAfterReply();
    res->keep_alive(keep);
    if (head_) res->body().clear();  // the length stays in the header
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->afterReply(keep);
    });
  }

  // --- Bodies sent piece by piece -------------------------------------------------

  void startBodyStream(HttpReply reply) {
    bodySource_ = std::move(reply.bodySource);
    declared_ = reply.contentLength;
    sent_ = 0;
    auto head = std::make_shared<http::response<http::empty_body>>();
    head->version(version_);
    head->result(static_cast<unsigned>(reply.status));
    for (auto& [name, value] : reply.headers) head->set(name, value);
    pieceChunked_ = !declared_ && version_ >= 11;
    if (declared_) {
      head->content_length(*declared_);
    } else if (pieceChunked_) {
      head->chunked(true);
    }
    // Without a length or chunks, only the end of the connection ends the body.
    bodyKeep_ = keepAfterReply() && (declared_ || pieceChunked_);
    head->keep_alive(bodyKeep_);
    auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    http::async_write_header(stream_, *sr, [self = shared_from_this(), head, sr](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->pullPiece();
    });
  }

  // Asks the source for its next piece on a worker thread (it may pause there).
  void pullPiece() {
    if (declared_ && sent_ >= *declared_) return finishBodyStream();
    auto self = shared_from_this();
    auto guard = net::make_work_guard(stream_.get_executor());
    net::post(*shared_->workers, [self, source = bodySource_, guard = std::move(guard)]() mutable {
      // A source that throws ends its body early, which closes the connection.
      std::optional<std::string> piece =
          guarded(*self->shared_, "reply body", [&] { return source->next(); }, [] { return std::optional<std::string>(); });
      net::post(self->stream_.get_executor(), [self, piece = std::move(piece)]() mutable {
        if (!self->closed_) self->writePiece(std::move(piece));
      });
      guard.reset();
    });
  }

  void writePiece(std::optional<std::string> piece) {
    if (!piece) return finishBodyStream();
    if (piece->empty()) return pullPiece();
    if (declared_ && piece->size() > *declared_ - sent_) piece->resize(*declared_ - sent_);
    piece_ = std::move(*piece);
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->sent_ += self->piece_.size();
      self->pullPiece();
    };
    if (pieceChunked_) {
      net::async_write(stream_, http::make_chunk(net::buffer(piece_)), std::move(done));
    } else {
      net::async_write(stream_, net::buffer(piece_), std::move(done));
    }
  }

  void finishBodyStream() {
    bodySource_.reset();
    piece_.clear();
    piece_.shrink_to_fit();
    // A body shorter than announced: only closing the connection tells the client.
    if (declared_ && sent_ < *declared_) return close();
    if (!pieceChunked_) return afterReply(bodyKeep_);
    net::async_write(stream_, http::make_chunk_last(), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->afterReply(self->bodyKeep_);
    });
  }

  // --- Event stream ---------------------------------------------------------------

  void startStream(HttpReply reply) {
    phase_ = Phase::kStream;
    source_ = std::move(reply.stream);
    // Subscribing before taking the first snapshot means a change in between arrives
    // as the next event (possibly repeating the first one) instead of being missed.
    sub_ = source_->subscribe();
    waker_ = std::make_shared<StreamWaker>();
    waker_->arm(stream_.get_executor(), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->pump();
    });
    sub_->setNotifier([waker = waker_] { waker->fire(); });
    pending_.push_back({std::make_shared<const std::string>(source_->snapshot()), true});

    auto head = std::make_shared<http::response<http::empty_body>>();
    head->version(version_);
    head->result(http::status::ok);
    for (auto& [name, value] : reply.headers) head->set(name, value);
    chunked_ = version_ >= 11;
    if (chunked_) head->chunked(true);  // HTTP/1.0: the stream ends with the connection
    auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    writing_ = true;
    http::async_write_header(stream_, *sr, [self = shared_from_this(), head, sr](beast::error_code, std::size_t) {
      if (self->closed_) return;
      self->writing_ = false;
      self->watchForClose();
      self->nextTick_ = Clock::now();
      self->scheduleTick();
      self->pump();
    });
  }

  // The stream ends when the client closes the connection; anything it sends is ignored.
  void watchForClose() {
    stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->watchForClose();
    });
  }

  void scheduleTick() {
    nextTick_ += shared_->options.keepAlivePeriod;
    tick_.expires_at(nextTick_);
    tick_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      const auto isKeepAlive = [](const Outgoing& o) { return !o.isEvent; };
      if (std::none_of(self->pending_.begin(), self->pending_.end(), isKeepAlive))
        self->pending_.push_back({keepAliveText(), false});
      self->pump();
      self->scheduleTick();
    });
  }

  // Writes the next event, if any and if no write is in flight.
  void pump() {
    if (closed_ || writing_ || phase_ != Phase::kStream) return;
    if (pending_.empty()) {
      std::optional<Snapshot> next = sub_->tryPop();
      if (!next) return;
      pending_.push_back({std::move(*next), true});
    }
    current_ = std::move(pending_.front());
    pending_.pop_front();
    writing_ = true;
    auto done = [self = shared_from_this()](beast::error_code, std::size_t) {
      // A failed write does not end the stream: only the connection's end does, which
      // watchForClose notices.
      if (self->closed_) return;
      self->writing_ = false;
      self->current_ = {};
      self->pump();
    };
    // The snapshot is shared by every stream and written in place, framed by two
    // constant buffers ("data: " ... "\n\n"); a comment goes out as it is.
    static constexpr std::string_view kPrefix = "data: ";
    static constexpr std::string_view kSuffix = "\n\n";
    const std::array<net::const_buffer, 3> buffers = {
        current_.isEvent ? net::buffer(kPrefix.data(), kPrefix.size()) : net::const_buffer(),
        net::buffer(*current_.text),
        current_.isEvent ? net::buffer(kSuffix.data(), kSuffix.size()) : net::const_buffer(),
    };
    if (chunked_) {
      net::async_write(stream_, http::make_chunk(buffers), std::move(done));
    } else {
      net::async_write(stream_, buffers, std::move(done));
    }
  }

  // --- Closing --------------------------------------------------------------------

  // Closes the sending side, then reads (and drops) what the client still sends for
  // a short while before closing, so the reply is not lost to a connection reset.
  void lingerAndClose() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    stream_.expires_after(kLingerTime);
    lingerRead();
  }

  void lingerRead() {
    stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->lingerRead();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (sub_) {
      waker_->disarm();
      sub_->setNotifier(nullptr);
      source_->unsubscribe(sub_);
      sub_.reset();
    }
    tick_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    shared_->remove(id_);
  }

  // One item of an event stream: a snapshot to send as a "data:" event, or a comment.
  struct Outgoing {
    Snapshot text;
    bool isEvent = false;
  };

  static const Snapshot& keepAliveText() {
    static const Snapshot text = std::make_shared<const std::string>(": keep-alive\n\n");
    return text;
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t id_ = 0;
  Clock::time_point acceptedAt_;
  Phase phase_ = Phase::kIdle;
  bool closed_ = false;
  bool first_ = true;

  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  unsigned version_ = 0;
  bool keepAlive_ = false;
  bool head_ = false;
  bool expectContinue_ = false;

  std::array<char, kReadChunk> chunk_{};
  std::array<char, 4096> discard_{};
  std::string body_;
  std::size_t bodyLimit_ = 0;
  std::size_t bodyRead_ = 0;
  bool keepBody_ = false;
  void (Session::*bodyNext_)() = nullptr;
  std::function<HttpReply(std::string_view)> withBody_;

  std::shared_ptr<BodySource> bodySource_;
  std::optional<std::uint64_t> declared_;
  std::uint64_t sent_ = 0;
  std::string piece_;
  bool pieceChunked_ = false;
  bool bodyKeep_ = false;

  std::shared_ptr<EventSource> source_;
  Subscription sub_;
  std::shared_ptr<StreamWaker> waker_;
  net::steady_timer tick_;
  Clock::time_point nextTick_;
  std::deque<Outgoing> pending_;
  Outgoing current_;
  bool writing_ = false;
  bool chunked_ = false;
};

// Errors of accept that pass: the next attempt, a little later, may succeed.
bool isTemporaryAcceptError(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
         ec == net::error::interrupted || ec == net::error::try_again || ec == net::error::would_block ||
         ec == net::error::timed_out || ec == boost::system::errc::too_many_files_open_in_system;
}

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, std::shared_ptr<Shared> shared)
      : ioc_(ioc), acceptor_(net::make_strand(ioc)), retry_(acceptor_.get_executor()), shared_(std::move(shared)) {}

  Error listen(const tcp::endpoint& endpoint) {
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // Lets a restarted agent bind while connections of the previous one linger in
    // TIME_WAIT. On Windows the same option would let a second agent share the port.
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
#endif
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      acceptor_.close(ignored);
      return Error(ec.message());
    }
    return {};
  }

  unsigned short port() const {
    beast::error_code ec;
    const auto ep = acceptor_.local_endpoint(ec);
    return ec ? 0 : ep.port();
  }

  void run(std::function<void(const Error&)> onFailure) {
    onFailure_ = std::move(onFailure);
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
  }

  /// Stops accepting; from any thread. `then` runs once the acceptor is closed.
  void close(std::function<void()> then = {}) {
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this(), then = std::move(then)] {
      self->closeNow();
      if (then) then();
    });
  }

  /// Stops accepting; only while no I/O thread runs.
  void closeNow() {
    beast::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
  }

 private:
  void accept() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(net::make_strand(ioc_), beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
  }

  void onAccept(beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor_.is_open() || shared_->shuttingDown || ec == net::error::operation_aborted) return;
      if (isTemporaryAcceptError(ec)) {
        // Back off as descriptors or memory run short, 5 ms doubling up to 1 s.
        backoff_ = backoff_.count() == 0 ? std::chrono::milliseconds(5)
                                         : std::min(backoff_ * 2, std::chrono::milliseconds(1000));
        retry_.expires_after(backoff_);
        retry_.async_wait([self = shared_from_this()](beast::error_code wec) {
          if (!wec) self->accept();
        });
        return;
      }
      if (onFailure_) onFailure_(Error("accept: " + ec.message()));
      return;
    }
    backoff_ = {};
    std::make_shared<Session>(std::move(socket), shared_)->start();
    accept();
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::shared_ptr<Shared> shared_;
  std::function<void(const Error&)> onFailure_;
  std::chrono::milliseconds backoff_{0};
};

// "host:port" → endpoint. An empty host means every IPv4 interface; a name is
// resolved and its first IPv4 address preferred.
Result<tcp::endpoint> listenEndpoint(net::io_context& ioc, const std::string& addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return {{}, Error("missing port in address")};
  std::string host = addr.substr(0, colon);
  const std::string portText = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return {{}, Error("too many colons in address")};
  }
  unsigned port = 0;
  if (portText.empty() || portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (port = static_cast<unsigned>(std::stoul(portText))) > 65535)
    return {{}, Error("invalid port \"" + portText + "\"")};

  if (host.empty()) return {tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port)), {}};
  beast::error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (!ec) return {tcp::endpoint(address, static_cast<unsigned short>(port)), {}};
  tcp::resolver resolver(ioc);
  const auto results = resolver.resolve(host, portText, ec);
  if (ec) return {{}, Error("lookup " + host + ": " + ec.message())};
  std::optional<tcp::endpoint> chosen;
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) {
      chosen = entry.endpoint();
      break;
    }
    if (!chosen) chosen = entry.endpoint();
  }
  if (!chosen) return {{}, Error("lookup " + host + ": no such host")};
  return {*chosen, {}};
}

}  // namespace

struct HttpServer::Impl {
  explicit Impl(HttpServerOptions opts)
      : options(opts), workers(static_cast<std::size_t>(std::max(1, opts.workerThreads))) {
    shared = std::make_shared<Shared>();
    shared->options = opts;
    shared->logError = opts.logError;
    shared->workers = &workers;
  }

  HttpServerOptions options;
  net::io_context ioc;  // declared before everything that posts to it
  net::thread_pool workers;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Listener> listener;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::mutex mu;  // serialises listen, serve and shutdown
  bool serving = false;
  bool stopped = false;
};

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>(options)) {}

HttpServer::~HttpServer() {
  shutdown(Clock::now());
  // Blocking replies still running hold no I/O thread; wait for them before the
  // io_context they post their results to goes away.
  impl_->workers.join();
}

Error HttpServer::listen(const std::string& addr) {
  std::lock_guard lock(impl_->mu);
  const auto fail = [&](const Error& e) { return Error("listen tcp " + addr + ": " + e.text()); };
  if (impl_->listener) return fail(Error("already listening"));
  Result<tcp::endpoint> endpoint = listenEndpoint(impl_->ioc, addr);
  if (endpoint.error) return fail(endpoint.error);
  auto listener = std::make_shared<Listener>(impl_->ioc, impl_->shared);
  if (Error e = listener->listen(endpoint.value)) return fail(e);
  impl_->listener = std::move(listener);
  return {};
}

unsigned short HttpServer::port() const {
  std::lock_guard lock(impl_->mu);
  return impl_->listener ? impl_->listener->port() : 0;
}

void HttpServer::serve(std::shared_ptr<RequestHandler> handler, std::function<void(const Error&)> onFailure) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->listener || impl_->serving || impl_->stopped) return;
  impl_->shared->handler = std::move(handler);
  impl_->serving = true;
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->listener->run(std::move(onFailure));
  for (int i = 0; i < std::max(1, impl_->options.ioThreads); ++i)
    impl_->threads.emplace_back([this] { runIo(); });
}

// The sessions guard every step that runs outside Beast; this is the last line for
// anything else thrown on an I/O thread: the handler that threw is dropped (and with
// it, at worst, its connection) and the thread goes on serving the others.
void HttpServer::runIo() {
  for (;;) {
    std::string reason;
    try {
      impl_->ioc.run();
      return;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "unknown exception";
    }
    if (impl_->shared->logError) impl_->shared->logError("http: connection dropped: " + reason);
  }
}

void HttpServer::stopAccepting() {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->listener) return;
    if (!impl_->serving || impl_->stopped) {
      impl_->listener->closeNow();  // no I/O thread runs that could use it
      return;
    }
    listener = impl_->listener;
  }
  // The acceptor belongs to its strand; the I/O threads run until shutdown, which
  // the lock above shows has not begun. The wait is bounded all the same.
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  listener->close([closed] { closed->set_value(); });
  done.wait_for(std::chrono::seconds(5));
}

Error HttpServer::shutdown(Clock::time_point deadline) {
  std::lock_guard lock(impl_->mu);
  if (impl_->stopped) return {};
  impl_->stopped = true;
  Shared& shared = *impl_->shared;
  shared.shuttingDown = true;
  if (!impl_->serving) {
    if (impl_->listener) impl_->listener->closeNow();
    return {};
  }
  impl_->listener->close();
  for (const auto& s : shared.openSessions()) s->closeIfIdle();
  const bool clean = shared.waitAllClosedUntil(deadline);
  if (!clean) {
    for (const auto& s : shared.openSessions()) s->forceClose();
    shared.waitAllClosedUntil(Clock::now() + std::chrono::seconds(1));
  }
  impl_->work.reset();
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  impl_->listener->closeNow();  // in case the stop overtook the close posted above
  return clean ? Error() : Error(kDeadlineExceeded);
}

}  // namespace velto
