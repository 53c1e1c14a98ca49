#pragma once
// The stand-in's routes: each one a method and a path (a path ending in "/" matches
// every path below it), what it needs of the request, and a function that turns the
// request into an answer. Faults and delays are applied around the answer by the
// site (dev_site.cpp), so a route only says what a working site would answer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "server/http_types.h"

namespace velto::devsite {

/// A request as a route sees it.
struct SiteRequest {
  std::string method;
  std::string path;   // below the site's base path, starting with "/"
  std::string rest;   // for a prefix route: the part of the path after the prefix
  std::string query;  // raw text after "?"
  std::string host;   // the Host header
  HttpHeaders headers;
  std::string body;  // read only for routes that ask for it

  /// The decoded value of a query parameter, or nullopt when it is missing.
  std::optional<std::string> param(const std::string& name) const;
  /// The first header of that name, "" when missing.
  std::string header(const std::string& name) const;
};

/// What a route answers, before faults.
struct Answer {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  HttpHeaders headers;
  std::string body;
  /// Instead of `body`: this many bytes of test data, made while they are sent.
  std::optional<std::uint64_t> generatedBytes;
};

/// A plain-text answer (the text and a line feed).
Answer textAnswer(int status, const std::string& text);
/// A JSON answer (compact).
Answer jsonAnswer(int status, const JsonValue& value);

struct RouteOptions {
  /// Read the request body (up to bodyLimit bytes) before answering.
  bool readsBody = false;
  std::size_t bodyLimit = 16u << 20;
  /// Whether fault switches apply to this route (not to the admin routes).
  bool faultable = true;
  /// Only for a Host header that names a loopback address.
  bool loopbackHostOnly = false;
};

using RouteFn = std::function<Answer(const SiteRequest&)>;

struct Route {
  std::string method;
  std::string path;
  RouteOptions options;
  RouteFn fn;
  /// "METHOD /path", the name fault switches use.
  std::string name() const { return method + " " + path; }
};

class RouteTable {
 public:
  /// Adds a route; a later route for the same method and path replaces it.
  void add(std::string method, std::string path, RouteOptions options, RouteFn fn);

  struct Match {
    const Route* route = nullptr;  // null: no route for this method and path
    bool pathKnown = false;        // some route has this path (so the method is wrong)
    std::string rest;
  };
  /// The exact route for the path if any, else the longest prefix route.
  Match find(const std::string& method, const std::string& path) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

}  // namespace velto::devsite
