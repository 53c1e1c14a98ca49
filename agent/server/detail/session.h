#pragma once
// One connection of the HTTP server (see session.cpp; the event stream's part is in
// event_stream.cpp).

#include <array>
#include <deque>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "server/detail/server_state.h"

namespace velto::http_detail {

class StreamWaker;

// One connection: reads requests one after another, hands each to the route table
// and writes its reply; or, for an event stream, writes snapshots until the client
// goes. Every handler runs on the connection's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared)
      : gone_(shared),
        stream_(std::move(socket)),
        shared_(std::move(shared)),
        bodyTimer_(stream_.get_executor()),
        tick_(stream_.get_executor()) {}

  // A session normally leaves the open set in close(); one torn down without it
  // (its handler unwound by an exception) must not hold shutdown to its deadline.
  ~Session() {
    if (closed_) return;
    if (id_ != 0) shared_->remove(id_);
    if (refused_) --shared_->refusing;
  }

  void start();

  /// Shutdown: a connection waiting for a request closes and an event stream ends; a
  /// request in progress finishes its reply, which then closes the connection.
  void endForShutdown();

  /// Closes the connection whatever it is doing (shutdown deadline).
  void forceClose();

 private:
  enum class Phase { kIdle, kActive, kStream };

  // Over the cap: a fixed 503, then the connection closes.
  void refuse();

  // --- Requests -----------------------------------------------------------------

  void awaitRequest();
  void onFirstBytes(beast::error_code ec, std::size_t n);
  void readHeader();
  void onHeader(beast::error_code ec, std::size_t);
  void dispatchReply(HttpReply reply);

  // A malformed request: the reply names the problem and the connection closes.
  void failRequest(int status, std::string_view text);

  // --- Bodies ---------------------------------------------------------------------

  // Reads body bytes until the body ends or `limit` bytes were read (kept in body_
  // when `keep`), then calls `next`.
  void readBody(std::size_t limit, bool keep, void (Session::*next)());
  void readBodyChunk();
  void armBodyTimer(std::uint64_t read);
  void onBodyRead();
  void onDrained();

  // --- Replies --------------------------------------------------------------------

  void runBlocking(std::function<HttpReply()> work, bool readsFiles);

  // Whether the connection can serve another request after this reply. A body left
  // unread is skipped after the reply when it is small; a larger one ends the
  // connection, which the reply announces.
  bool keepAfterReply() const;

  // After a reply has been written: the next request, or the end of the connection.
  void afterReply(bool keep);
  void writeReply(HttpReply reply);

  // --- Bodies sent piece by piece -------------------------------------------------

  void startBodyStream(HttpReply reply);

  // Asks the source for its next piece on a worker thread (it may pause there).
  void pullPiece();
  void writePiece(std::optional<std::string> piece);
  void finishBodyStream();

  // --- Event stream ---------------------------------------------------------------

  void startStream(HttpReply reply);

  // The stream ends when the client closes the connection; anything it sends is ignored.
  void watchForClose();
  void scheduleTick();

  // Writes the next event, if any and if no write is in flight.
  void pump();
  // Shutdown: the events already queued go out, then the last chunk, then the
  // connection closes.
  void endStream();
  void finishStream();

  // --- Closing --------------------------------------------------------------------

  // Closes the sending side, then reads (and drops) what the client still sends for
  // a short while before closing, so the reply is not lost to a connection reset.
  void lingerAndClose();
  void lingerRead();
  void close();

  // Limits the reads and writes started from now on to `limit` in all (Beast's
  // tcp_stream timeout); none when `limit` is zero or less. Expiry closes the socket,
  // which ends the operation in progress with an error.
  void limitNextStep(std::chrono::milliseconds limit);

  // One item of an event stream: a snapshot to send as a "data:" event, or a comment.
  struct Outgoing {
    Snapshot text;
    bool isEvent = false;
  };

  static const Snapshot& keepAliveText() {
    static const Snapshot text = std::make_shared<const std::string>(": keep-alive\n\n");
    return text;
  }

  // Tells the server once everything else of the session has been destroyed (it is
  // the first member, so the last to go).
  struct Gone {
    explicit Gone(std::shared_ptr<Shared> s) : shared(std::move(s)) { shared->sessionMade(); }
    ~Gone() { shared->sessionGone(); }
    Gone(const Gone&) = delete;
    Gone& operator=(const Gone&) = delete;
    std::shared_ptr<Shared> shared;
  };

  Gone gone_;
  beast::tcp_stream stream_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t id_ = 0;
  Clock::time_point acceptedAt_;
  Phase phase_ = Phase::kIdle;
  bool closed_ = false;
  bool refused_ = false;  // counted in Shared::refusing until closed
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
  net::steady_timer bodyTimer_;  // the idle limit of a body read
  std::uint64_t bodyReads_ = 0;  // numbers the body reads, so a late timer finds its own
  bool bodyTimedOut_ = false;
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
  bool ending_ = false;  // shutdown: the stream ends once its queue is empty
};

}  // namespace velto::http_detail
