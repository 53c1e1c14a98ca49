// The event stream of a session: a chunked text/event-stream reply that writes the
// first snapshot, then each snapshot its subscriber queue receives, and a keep-alive
// comment when nothing was sent for a period, until the client closes the
// connection. One bounded queue per client; a snapshot is shared by every stream and
// written in place.
#include <algorithm>

#include <boost/asio/write.hpp>

#include "server/detail/session.h"
#include "server/detail/stream_waker.h"

namespace velto::http_detail {

void Session::startStream(HttpReply reply) {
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
  stream_.expires_never();  // a stream has no time limit, whatever came before it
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
void Session::watchForClose() {
  stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->watchForClose();
  });
}

void Session::scheduleTick() {
  nextTick_ += shared_->options.keepAlivePeriod;
  tick_.expires_at(nextTick_);
  tick_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->closed_ || self->ending_) return;
    const auto isKeepAlive = [](const Outgoing& o) { return !o.isEvent; };
    if (std::none_of(self->pending_.begin(), self->pending_.end(), isKeepAlive))
      self->pending_.push_back({keepAliveText(), false});
    self->pump();
    self->scheduleTick();
  });
}

// Writes the next event, if any and if no write is in flight.
void Session::pump() {
  if (closed_ || writing_ || phase_ != Phase::kStream) return;
  if (pending_.empty()) {
    std::optional<Snapshot> next = sub_->tryPop();
    // An ending stream still sends what its queue holds (the state a shutdown left).
    if (!next) {
      if (ending_) finishStream();
      return;
    }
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

// Shutdown: the stream ends once the events already queued are out.
void Session::endStream() {
  if (ending_) return;
  ending_ = true;
  tick_.cancel();
  pump();
}

// The last chunk tells the client the stream ended on purpose (an HTTP/1.0 stream
// can only end with its connection), then the connection closes. The read that
// watches for the client's end is still pending, so there is no lingering here.
void Session::finishStream() {
  if (!chunked_) return close();
  writing_ = true;
  limitNextStep(shared_->options.writeTimeout);
  net::async_write(stream_, http::make_chunk_last(),
                   [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
}

}  // namespace velto::http_detail
