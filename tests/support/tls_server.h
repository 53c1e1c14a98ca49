#pragma once
// A TLS server on loopback for the HTTPS tests: the host's `openssl s_server -www`
// with a certificate for 127.0.0.1 signed by a test CA that this helper makes at
// start (and a second, unrelated CA). Under Wine the same host programs are started
// through Wine's support for running host programs; the files live under /tmp so
// both sides can name them.

#include <string>

namespace velto::test {

class TlsTestServer {
 public:
  /// Makes the certificates and starts the server; on failure error() says why.
  TlsTestServer();
  /// Stops the server and removes the files.
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  /// Why the server is not available ("" when it runs).
  const std::string& error() const { return error_; }
  unsigned short port() const { return port_; }
  /// The CA that signed the server's certificate, as a path this process can open.
  std::string caFile() const;
  /// A CA that has nothing to do with the server.
  std::string otherCaFile() const;

 private:
  std::string error_;
  std::string hostDir_;  // the folder as the host (openssl) names it
  std::string ownDir_;   // the folder as this process names it
  unsigned short port_ = 0;
  bool serving_ = false;  // the server was started and has to be ended
};

}  // namespace velto::test
