// One connection of the HTTP server: requests, bodies, replies and closing. The
// event stream's part of the session is in event_stream.cpp.
#include "server/detail/session.h"

#include <algorithm>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "server/detail/stream_waker.h"
#include "server/request_target.h"

namespace velto::http_detail {

void Session::start() {
  id_ = shared_->add(shared_from_this());
  acceptedAt_ = Clock::now();
  if (id_ == 0) return refuse();
  buffer_.max_size(kReadBufferLimit);
  net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::awaitRequest, shared_from_this()));
}

// Over the cap: the fixed 503 goes out without a request being read, and what the
// client sends meanwhile is read and dropped for a moment, so that the reply is not
// lost to a reset. Connections refused all at once beyond the cap again just close.
void Session::refuse() {
  if (++shared_->refusing > std::max(1, shared_->options.maxConnections)) return close();
  refused_ = true;
  static constexpr std::string_view kTooMany =
      "HTTP/1.1 503 Service Unavailable\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Retry-After: 1\r\n"
      "Connection: close\r\n"
      "Content-Length: 21\r\n"
      "\r\n"
      "too many connections\n";
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    self->stream_.expires_after(kLingerTime);
    net::async_write(self->stream_, net::buffer(kTooMany.data(), kTooMany.size()),
                     [self](beast::error_code ec, std::size_t) {
                       if (self->closed_) return;
                       if (ec) return self->close();
                       self->lingerAndClose();
                     });
  });
}

/// Shutdown: a connection waiting for a request closes and an event stream ends; a
/// request in progress finishes its reply, which then closes the connection.
void Session::endForShutdown() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->phase_ == Phase::kIdle) return self->close();
    if (self->phase_ == Phase::kStream) self->endStream();
  });
}

/// Closes the connection whatever it is doing (shutdown deadline).
void Session::forceClose() {
  net::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
}

// --- Requests

void Session::awaitRequest() {
  if (closed_) return;
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // bodies are limited by reading less
  if (shared_->shuttingDown) return close();
  if (first_) {
    // The first request's header must arrive within the limit of the connection's start.
    stream_.expires_at(acceptedAt_ + shared_->options.headerTimeout);
  } else if (buffer_.size() == 0) {
    limitNextStep(shared_->options.idleTimeout);  // waiting for the next request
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

void Session::onFirstBytes(beast::error_code ec, std::size_t n) {
  if (closed_) return;
  if (ec) return close();
  buffer_.commit(n);
  phase_ = Phase::kActive;
  if (!first_) stream_.expires_after(shared_->options.headerTimeout);
  readHeader();
}

void Session::readHeader() {
  http::async_read_header(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&Session::onHeader, shared_from_this()));
}

void Session::onHeader(beast::error_code ec, std::size_t) {
  if (closed_) return;
  first_ = false;
  stream_.expires_never();
  if (buffer_.capacity() > kReadBufferKept) buffer_.shrink_to_fit();  // a large header's room
  if (ec == http::error::header_limit) return failRequest(431, "431 Request Header Fields Too Large");
  if (isHttpParseError(ec)) return failRequest(400, "400 Bad Request");
  if (ec) return close();  // the client went away, or its time for the header ran out

  const auto& req = parser_->get();
  version_ = req.version();
  keepAlive_ = req.keep_alive();
  head_ = req.method() == http::verb::head;
  expectContinue_ = version_ >= 11 && beast::iequals(req[http::field::expect], "100-continue");
  std::optional<RequestTarget> target = parseRequestTarget(std::string_view(req.target().data(), req.target().size()));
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

void Session::dispatchReply(HttpReply reply) {
  if (reply.stream) return startStream(std::move(reply));
  if (reply.withBody) {
    withBody_ = std::move(reply.withBody);
    return readBody(reply.bodyLimit, true, &Session::onBodyRead);
  }
  if (reply.blocking) return runBlocking(std::move(reply.blocking), reply.blockingReadsFiles);
  if (reply.bodySource && !head_) return startBodyStream(std::move(reply));
  writeReply(std::move(reply));
}

// A malformed request: the reply names the problem and the connection closes.
void Session::failRequest(int status, std::string_view text) {
  if (version_ == 0) version_ = 11;
  keepAlive_ = false;
  HttpReply reply = textError(status, text);
  reply.body = std::string(text);
  writeReply(std::move(reply));
}

// --- Bodies

// Reads body bytes until the body ends or `limit` bytes were read (kept in body_
// when `keep`), then calls `next`.
void Session::readBody(std::size_t limit, bool keep, void (Session::*next)()) {
  bodyLimit_ = limit;
  keepBody_ = keep;
  bodyNext_ = next;
  bodyRead_ = 0;
  body_.clear();
  if (expectContinue_ && !parser_->is_done()) {
    // The client waits for this before it sends the body.
    expectContinue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    limitNextStep(shared_->options.writeTimeout);
    return net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (self->closed_) return;
                              if (ec) return self->close();
                              self->readBodyChunk();
                            });
  }
  readBodyChunk();
}

void Session::readBodyChunk() {
  if (parser_->is_done() || bodyRead_ >= bodyLimit_) return (this->*bodyNext_)();
  auto& body = parser_->get().body();
  const std::size_t want = std::min(chunk_.size(), bodyLimit_ - bodyRead_);
  body.data = chunk_.data();
  body.size = want;
  body.more = true;
  // One read at a time, each given the whole idle limit: the limit counts from the
  // last bytes that arrived, however long the body as a whole takes.
  stream_.expires_never();
  armBodyTimer(++bodyReads_);
  http::async_read_some(stream_, buffer_, *parser_,
                        [self = shared_from_this(), want](beast::error_code ec, std::size_t) {
                          // The read's limit is over either way: a wait that fires now
                          // finds another number and leaves the socket alone.
                          const bool timedOut = self->bodyTimedOut_;
                          ++self->bodyReads_;
                          self->bodyTimer_.cancel();
                          if (self->closed_) return;
                          if (ec == http::error::need_buffer) ec = {};
                          // Before the reply the client hears why; a body skipped after
                          // the reply just ends the connection.
                          if (timedOut) {
                            return self->keepBody_ ? self->failRequest(408, "408 Request Timeout") : self->close();
                          }
                          if (isHttpParseError(ec)) {
                            return self->keepBody_ ? self->failRequest(400, "400 Bad Request") : self->close();
                          }
                          if (ec) return self->close();
                          const std::size_t got = want - self->parser_->get().body().size;
                          if (self->keepBody_) self->body_.append(self->chunk_.data(), got);
                          self->bodyRead_ += got;
                          self->readBodyChunk();
                        });
}

// Ends the body read `read` when no bytes arrive within the idle limit: the read is
// cancelled rather than the socket closed (as the stream's own limit would), so
// that a 408 can still be written.
void Session::armBodyTimer(std::uint64_t read) {
  bodyTimedOut_ = false;
  const auto limit = shared_->options.idleTimeout;
  if (limit.count() <= 0) return;
  bodyTimer_.expires_after(limit);
  bodyTimer_.async_wait([self = shared_from_this(), read](beast::error_code ec) {
    // A wait that fired as its read completed belongs to that read only.
    if (ec || self->closed_ || read != self->bodyReads_) return;
    self->bodyTimedOut_ = true;
    beast::error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
}

void Session::onBodyRead() {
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

void Session::onDrained() {
  if (!parser_->is_done()) return lingerAndClose();  // too much left to skip
  awaitRequest();
}

// --- Replies

void Session::runBlocking(std::function<HttpReply()> work, bool readsFiles) {
  auto self = shared_from_this();
  auto guard = net::make_work_guard(stream_.get_executor());
  net::post(readsFiles ? *shared_->files : *shared_->workers, [self, work = std::move(work),
                                                               guard = std::move(guard)]() mutable {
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
bool Session::keepAfterReply() const {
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
void Session::afterReply(bool keep) {
  if (!keep) return lingerAndClose();
  if (!parser_->is_done()) return readBody(kDrainLimit, false, &Session::onDrained);
  awaitRequest();
}

void Session::writeReply(HttpReply reply) {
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
  limitNextStep(shared_->options.writeTimeout);  // a client that stops reading
  http::async_write(stream_, *res, [self = shared_from_this(), res, keep](beast::error_code ec, std::size_t) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->afterReply(keep);
  });
}

// --- Bodies sent piece by piece

void Session::startBodyStream(HttpReply reply) {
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
  limitNextStep(shared_->options.writeTimeout);
  http::async_write_header(stream_, *sr, [self = shared_from_this(), head, sr](beast::error_code ec, std::size_t) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->pullPiece();
  });
}

// Asks the source for its next piece on a worker thread (it may pause there).
void Session::pullPiece() {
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

void Session::writePiece(std::optional<std::string> piece) {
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
  // Each piece has the whole write limit: the time the source takes to make it (on a
  // worker, with no write pending) does not count.
  limitNextStep(shared_->options.writeTimeout);
  if (pieceChunked_) {
    net::async_write(stream_, http::make_chunk(net::buffer(piece_)), std::move(done));
  } else {
    net::async_write(stream_, net::buffer(piece_), std::move(done));
  }
}

void Session::finishBodyStream() {
  bodySource_.reset();
  piece_.clear();
  piece_.shrink_to_fit();
  // A body shorter than announced: only closing the connection tells the client.
  if (declared_ && sent_ < *declared_) return close();
  if (!pieceChunked_) return afterReply(bodyKeep_);
  limitNextStep(shared_->options.writeTimeout);
  net::async_write(stream_, http::make_chunk_last(), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->afterReply(self->bodyKeep_);
  });
}

// --- Closing

// Closes the sending side, then reads (and drops) what the client still sends for
// a short while before closing, so the reply is not lost to a connection reset.
void Session::lingerAndClose() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return close();
  stream_.expires_after(kLingerTime);
  lingerRead();
}

void Session::lingerRead() {
  stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->lingerRead();
  });
}

void Session::limitNextStep(std::chrono::milliseconds limit) {
  if (limit.count() > 0) {
    stream_.expires_after(limit);
  } else {
    stream_.expires_never();
  }
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  if (sub_) {
    waker_->disarm();
    sub_->setNotifier(nullptr);
    source_->unsubscribe(sub_);
    sub_.reset();
  }
  tick_.cancel();
  bodyTimer_.cancel();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
  if (id_ != 0) {
    shared_->remove(id_);
  } else if (refused_) {
    --shared_->refusing;
  }
}

}  // namespace velto::http_detail
