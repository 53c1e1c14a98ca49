#pragma once
// Small network probes for the network stage: a TCP connect with a time limit, and
// a name lookup with the system's resolver. Portable (Asio), in one source file.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velto::platform {

/// "host:port" split into its parts ("[::1]:443" gives "::1" and "443"); nullopt
/// when there is no port or the text has more colons outside brackets.
struct HostPort {
  std::string host;
  std::string port;
};
std::optional<HostPort> splitHostPort(const std::string& hostPort);

/// Opens a TCP connection to "host:port" (a name is looked up first) and closes it
/// at once; nothing is sent. Fails with "dial tcp <hostPort>: <reason>" when the
/// connection is refused, when `timeout` passes ("i/o timeout") or when ctx ends
/// (the context's error). A null ctx never ends.
Error tcpConnect(const ContextPtr& ctx, const std::string& hostPort, std::chrono::milliseconds timeout);

/// Looks `name` up with the system's resolver, exactly as given (a "host:port" text
/// is looked up as one name). Returns the addresses found, or the error
/// "lookup <name>: <reason>" ("no such host" when the name does not exist). A text
/// that cannot be a host name at all (it holds ':', '/', a blank, ...) is answered
/// "no such host" without asking the network. Blocks until the resolver answers.
Result<std::vector<std::string>> lookupHost(const std::string& name);

}  // namespace velto::platform
