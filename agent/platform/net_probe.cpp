// The network stage's probes on Asio: one io_context per call, so each probe owns
// everything it waits on and a cancellation only has to post into it.
#include "platform/net_probe.h"

#include <algorithm>
#include <atomic>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/http_client.h"

namespace velto::platform {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

Error reasonOf(const error_code& ec) {
  if (ec == net::error::host_not_found || ec == net::error::no_data) return Error("no such host");
  if (ec == net::error::host_not_found_try_again) return Error("temporary failure in name resolution");
  if (ec == net::error::timed_out) return Error(ErrorCode::kTimedOut, "i/o timeout");
  return Error(errorReason(ec.message()));
}

// Letters, digits, '-', '_' and '.': what a name the resolver can find is made of.
bool couldBeHostName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

}  // namespace

std::optional<HostPort> splitHostPort(const std::string& hostPort) {
  const auto colon = hostPort.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  HostPort out{hostPort.substr(0, colon), hostPort.substr(colon + 1)};
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  } else if (out.host.find(':') != std::string::npos) {
    return std::nullopt;
  }
  if (out.port.empty()) return std::nullopt;
  return out;
}

Error tcpConnect(const ContextPtr& ctx, const std::string& hostPort, std::chrono::milliseconds timeout) {
  const auto fail = [&](const Error& reason) { return reason.wrap("dial tcp " + hostPort); };
  const std::optional<HostPort> target = splitHostPort(hostPort);
  if (!target) return fail(Error("missing port in address"));
  if (ctx && ctx->done()) return fail(ctx->err());

  net::io_context ioc;
  tcp::resolver resolver(ioc);
  tcp::socket socket(ioc);
  net::steady_timer timer(ioc, timeout);
  error_code result = net::error::would_block;
  bool timedOut = false;
  std::atomic<bool> cancelled{false};

  const auto finish = [&](const error_code& ec) {
    if (result != net::error::would_block) return;
    result = ec;
    timer.cancel();
    resolver.cancel();
    error_code ignored;
    socket.close(ignored);
  };
  const auto connectTo = [&](const auto& endpoints) {
    net::async_connect(socket, endpoints, [&](const error_code& ec, const tcp::endpoint&) {
      if (result != net::error::would_block) return;
      result = ec;
      timer.cancel();
    });
  };

  error_code parseError;
  const auto address = net::ip::make_address(target->host, parseError);
  unsigned long port = 0;
  try {
    port = std::stoul(target->port);
  } catch (const std::exception&) {
    port = 65536;
  }
  if (!parseError) {
    if (port > 65535) return fail(Error("invalid port \"" + target->port + "\""));
    connectTo(std::vector<tcp::endpoint>{tcp::endpoint(address, static_cast<unsigned short>(port))});
  } else {
    resolver.async_resolve(target->host, target->port,
                           [&](const error_code& ec, const tcp::resolver::results_type& results) {
                             if (ec) return finish(ec);
                             if (result == net::error::would_block) connectTo(results);
                           });
  }
  timer.async_wait([&](const error_code& ec) {
    if (ec) return;
    timedOut = true;
    finish(net::error::timed_out);
  });
  Context::Callback onCancel;  // dropped before the io_context goes
  if (ctx) {
    onCancel = ctx->onDone([&] {
      net::post(ioc, [&] {
        cancelled = true;
        finish(net::error::operation_aborted);
      });
    });
  }
  ioc.run();
  onCancel = {};

  if (cancelled) return fail(ctx->err());
  if (timedOut) return fail(Error(ErrorCode::kTimedOut, "i/o timeout"));
  if (result) return fail(reasonOf(result));
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  return {};
}

Result<std::vector<std::string>> lookupHost(const std::string& name) {
  std::vector<std::string> out;
  error_code ec;
  const auto literal = net::ip::make_address(name, ec);
  // Windows' parser also takes "1.2.3.4:80" and "[::1]:80" as addresses; a name
  // with a port is no address and no host name.
  const bool withPort = literal.is_v4() ? name.find(':') != std::string::npos : name.find('[') != std::string::npos;
  if (!ec && !withPort) {
    out.push_back(literal.to_string());
    return out;
  }
  if (!couldBeHostName(name)) return Error("lookup " + name + ": no such host");
  net::io_context ioc;
  tcp::resolver resolver(ioc);
  const auto results = resolver.resolve(name, "", ec);
  if (ec) return reasonOf(ec).wrap("lookup " + name);
  for (const auto& entry : results) {
    std::string text = entry.endpoint().address().to_string();
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  if (out.empty()) return Error("lookup " + name + ": no such host");
  return out;
}

}  // namespace velto::platform
