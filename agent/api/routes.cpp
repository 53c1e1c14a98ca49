#include "api/routes.h"

#include "api/pages.h"
#include "base/json_writer.h"
#include "core/catalogue.h"
#include "core/records.h"
#include "core/repair_consent.h"
#include "core/repair_journal.h"
#include "core/report.h"
#include "core/report_history.h"
#include "core/upload_texts.h"
#include "server/origin_policy.h"

namespace velto {
namespace {

constexpr const char* kJson = "application/json";

HttpReply fixed(int status, std::string contentType, std::string body) {
  HttpReply reply;
  reply.status = status;
  setHeader(reply.headers, "Content-Type", std::move(contentType));
  reply.body = std::move(body);
  return reply;
}

HttpReply postRequired() { return textError(405, "POST required"); }

/// Adds the policy's headers to a reply and to whatever its continuation returns;
/// a header the route set itself wins.
void addPolicyHeaders(HttpReply& reply, const HttpHeaders& policy) {
  for (const auto& [name, value] : policy) {
    if (headerValue(reply.headers, name).empty()) reply.headers.emplace_back(name, value);
  }
  if (reply.withBody) {
    reply.withBody = [inner = std::move(reply.withBody), policy](std::string_view body) {
      HttpReply r = inner(body);
      addPolicyHeaders(r, policy);
      return r;
    };
  }
  if (reply.blocking) {
    reply.blocking = [inner = std::move(reply.blocking), policy] {
      HttpReply r = inner();
      addPolicyHeaders(r, policy);
      return r;
    };
  }
}

class AppEvents : public EventSource {
 public:
  explicit AppEvents(App& app) : app_(app) {}
  std::string snapshot() override { return app_.snapshotJSON(); }
  Subscription subscribe() override { return app_.subscribe(); }
  void unsubscribe(const Subscription& queue) override { app_.unsubscribe(queue); }

 private:
  App& app_;
};

}  // namespace

Routes::Routes(App& app, std::string siteOrigin, std::string listenHost)
    : app_(app),
      siteOrigin_(std::move(siteOrigin)),
      listenHost_(std::move(listenHost)),
      scanMode_(app.settings().mode != Mode::Benchmark),
      events_(std::make_shared<AppEvents>(app)) {}

HttpReply Routes::handle(const HttpRequest& request) {
  if (!hostAllowed(request.host, listenHost_)) return textError(403, "host not allowed");
  if (!originAllowed(request.origin, siteOrigin_)) return textError(403, "origin not allowed");
  const HttpHeaders policy = originPolicyHeaders(request.origin);
  HttpReply reply;
  if (request.method == "OPTIONS") {
    reply.status = 204;  // a preflight: the policy headers are the answer
  } else {
    reply = route(request);
  }
  addPolicyHeaders(reply, policy);
  return reply;
}

HttpReply Routes::route(const HttpRequest& request) {
  const std::string& path = request.path;
  if (path == "/") {
    HttpReply reply = fixed(200, "text/html; charset=utf-8", std::string(pageFor(app_.settings().mode)));
    setHeader(reply.headers, "Cache-Control", "no-store");
    return reply;
  }
  if (path == "/api/state") {
    // An empty body when the state cannot be encoded.
    HttpReply reply = fixed(200, kJson, app_.snapshotJSON());
    setHeader(reply.headers, "Cache-Control", "no-store");
    return reply;
  }
  if (path == "/api/events") {
    HttpReply reply;
    setHeader(reply.headers, "Content-Type", "text/event-stream");
    setHeader(reply.headers, "Cache-Control", "no-store");
    setHeader(reply.headers, "Connection", "keep-alive");
    setHeader(reply.headers, "X-Accel-Buffering", "no");
    reply.stream = events_;
    return reply;
  }
  if (path == "/api/start") return start(request);
  if (path == "/api/cancel") return cancel(request);
  if (path == "/api/report") return report();
  if (path == "/api/history") return history();
  if (constexpr std::string_view kHistory = "/api/history/"; path.starts_with(kHistory))
    return historyReport(path.substr(kHistory.size()));
  if (path == "/api/upload") return upload(request);
  if (path == "/api/display") return display(request);
  if (path == "/api/audio" && scanMode_) return audio(request);
  if (path == "/api/repairs") return repairs();
  if (path == "/api/repairs/consent" && scanMode_) return repairConsent(request);
  if (path == "/healthz") return fixed(200, kJson, R"({"ok":true})");
  return textError(404, "404 page not found");
}

HttpReply Routes::start(const HttpRequest& request) {
  if (request.method != "POST") return postRequired();
  HttpReply reply;
  // start runs the elevation check, a child process of up to 4 seconds.
  reply.blocking = [this] {
    if (const Error e = app_.start()) return textError(409, e.text());
    return fixed(200, kJson, R"({"started":true})");
  };
  return reply;
}

HttpReply Routes::cancel(const HttpRequest& request) {
  if (request.method != "POST") return postRequired();
  app_.stop();
  return fixed(200, kJson, R"({"cancelled":true})");
}

HttpReply Routes::report() {
  const std::shared_ptr<const Report> report = app_.currentReport();
  if (!report) return textError(404, "no report yet");
  // A finished report no longer changes, so it is encoded outside the App's lock.
  Result<std::string> encoded = encodeJson(*report);
  if (encoded.error()) return textError(500, encoded.error().wrap("report cannot be encoded").text());
  HttpReply reply = fixed(200, kJson, std::move(encoded.value()) + "\n");
  setHeader(reply.headers, "Content-Disposition",
            "attachment; filename=\"" + reportDownloadName(app_.settings().mode, report->id) + "\"");
  return reply;
}

// The saved reports of the agent's mode, read from the report folder on each request
// (a worker thread: it reads up to every saved report of the mode).
HttpReply Routes::history() {
  HttpReply reply;
  reply.blocking = [this] {
    const std::vector<HistoryEntry> entries =
        listReportHistory(reportFolder(app_.settings()), modeName(app_.settings().mode));
    Result<std::string> encoded = encodeJson(entries);
    if (encoded.error()) return textError(500, encoded.error().wrap("history cannot be encoded").text());
    HttpReply r = fixed(200, kJson, std::move(encoded.value()) + "\n");
    setHeader(r.headers, "Cache-Control", "no-store");
    return r;
  };
  return reply;
}

// One saved report of the agent's mode, as "/api/report" gives the current one. The
// identifier is checked before it comes near a file name.
HttpReply Routes::historyReport(std::string id) {
  if (!isReportId(id)) return textError(400, "invalid report id");
  HttpReply reply;
  reply.blocking = [this, id = std::move(id)] {
    Result<std::string> saved = readSavedReport(reportFolder(app_.settings()), modeName(app_.settings().mode), id);
    if (saved.error()) return textError(404, saved.error().text());
    HttpReply r = fixed(200, kJson, std::move(saved.value()) + "\n");
    setHeader(r.headers, "Content-Disposition",
              "attachment; filename=\"" + reportDownloadName(app_.settings().mode, id) + "\"");
    return r;
  };
  return reply;
}

HttpReply Routes::upload(const HttpRequest& request) {
  if (request.method != "POST") return postRequired();
  if (app_.settings().noUpload) return textError(409, kUploadsOffError);
  std::shared_ptr<const Report> report = app_.currentReport();
  if (!report) return textError(400, "run a scan first");
  HttpReply reply;
  // The upload is a network request of up to 30 seconds; the request waits for it.
  reply.blocking = [this, report = std::move(report)] {
    Result<std::string> url = app_.uploadAndOpen(report);
    if (url.error()) return textError(502, url.error().text());
    JsonWriter w;
    w.beginObject();
    w.key("url");
    w.string(url.value());
    w.endObject();
    return fixed(200, kJson, w.finish().value() + "\n");
  };
  return reply;
}

HttpReply Routes::display(const HttpRequest& request) {
  if (request.method != "POST") return postRequired();
  HttpReply reply;
  reply.withBody = [this](std::string_view body) {
    BrowserDisplay posted;
    if (const Error e = decodeFirstValue(body, posted)) return textError(400, e.text());
    app_.setDisplay(posted);
    return fixed(200, kJson, R"({"ok":true})");
  };
  return reply;
}

HttpReply Routes::audio(const HttpRequest& request) {
  if (request.method != "POST") return postRequired();
  HttpReply reply;
  reply.withBody = [this](std::string_view body) {
    BrowserAudio posted;
    if (const Error e = decodeFirstValue(body, posted)) return textError(400, e.text());
    app_.setAudio(posted.heard, posted.device, posted.comment);
    return fixed(200, kJson, R"({"ok":true})");
  };
  return reply;
}

HttpReply Routes::repairs() {
  HttpReply reply;
  // Reads up to two files of 1 MiB: off the I/O thread.
  reply.blocking = [file = repairJournalPath(app_.settings())] {
    Result<std::vector<JsonValue>> entries = RepairJournal(file).newest();
    if (entries.error()) return textError(500, entries.error().wrap("repair journal").text());
    JsonWriter w;
    w.beginArray();
    for (const JsonValue& e : entries.value()) writeJsonValue(w, e);
    w.endArray();
    HttpReply ok = fixed(200, kJson, w.finish().value() + "\n");
    setHeader(ok.headers, "Cache-Control", "no-store");
    return ok;
  };
  return reply;
}

HttpReply Routes::repairConsent(const HttpRequest& request) {
  if (request.method != "POST") return postRequired();
  // The answer belongs to the person at this PC: the repair site's own pages, which
  // the origin policy lets call the other routes, may not give it for them.
  if (!request.origin.empty() && request.origin == siteOrigin_)
    return textError(403, "repairs are allowed or declined on this PC's page only");
  HttpReply reply;
  reply.withBody = [this](std::string_view body) {
    ConsentAnswer posted;
    if (const Error e = decodeFirstValue(body, posted)) return textError(400, e.text());
    if (posted.jobId.empty()) return textError(400, "jobId missing");
    if (posted.answer != "allow" && posted.answer != "decline")
      return textError(400, "answer must be \"allow\" or \"decline\"");
    if (const Error e = app_.answerRepairConsent(posted.jobId, posted.answer == "allow")) return textError(409, e.text());
    return fixed(200, kJson, R"({"ok":true})");
  };
  return reply;
}

}  // namespace velto
