#pragma once
// The route table of the local API: the origin policy in front of every request,
// then one handler per path, for the mode of the process.

#include <memory>
#include <string>

#include "core/app.h"
#include "server/http_types.h"

namespace velto {

class Routes : public RequestHandler {
 public:
  /// `siteOrigin` is the https origin of the repair site that may call the API
  /// besides local pages (the scheme and host of the build's repair site).
  /// `listenHost` is the host part of the listening address, accepted as Host
  /// besides address literals and "localhost". `pageOrigin` is the origin of this
  /// agent's own page (pageOriginOf the listening address): the only page that may
  /// answer a repair's consent, and the only local page that may read the state, the
  /// event stream and the repair journal; empty admits none. `app` must outlive the
  /// Routes and every server using them.
  Routes(App& app, std::string siteOrigin, std::string listenHost = {}, std::string pageOrigin = {});

  HttpReply handle(const HttpRequest& request) override;

 private:
  HttpReply route(const HttpRequest& request);
  HttpReply start(const HttpRequest& request);
  HttpReply cancel(const HttpRequest& request);
  HttpReply report();
  HttpReply history();
  HttpReply historyReport(std::string id);
  HttpReply upload(const HttpRequest& request);
  HttpReply display(const HttpRequest& request);
  HttpReply audio(const HttpRequest& request);
  HttpReply repairs();
  HttpReply repairConsent(const HttpRequest& request);

  App& app_;
  const std::string siteOrigin_;
  const std::string listenHost_;
  const std::string pageOrigin_;
  const bool scanMode_;
  std::shared_ptr<EventSource> events_;
};

}  // namespace velto
