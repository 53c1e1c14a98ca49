#include "devsite/report_page.h"

#include "base/json_value.h"

namespace velto::devsite {
namespace {

const JsonValue& member(const JsonValue& object, const char* key) {
  static const JsonValue kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string cell(const JsonValue& v) { return "<td>" + htmlEscape(jsonText(v)) + "</td>"; }

void row(std::string& out, const std::string& label, const JsonValue& v) {
  if (v.is_null()) return;
  out += "<tr><th>" + htmlEscape(label) + "</th>" + cell(v) + "</tr>\n";
}

}  // namespace

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string reportPage(const StoredReport& report) {
  const Result<JsonValue> parsed = parseJsonDocument(report.json);
  const JsonValue& doc = parsed.error() ? JsonValue() : parsed.value();
  const std::string title = report.kind == "benchmark" ? "Benchmark result" : "Diagnostics report";

  std::string out =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<title>" + htmlEscape(title) + " " + htmlEscape(report.id) + "</title>\n"
      "<style>body{font:14px system-ui,sans-serif;margin:2em;max-width:70em}"
      "table{border-collapse:collapse;margin:1em 0}th,td{border:1px solid #ccc;padding:.3em .6em;text-align:left;"
      "vertical-align:top}pre{background:#f4f4f4;padding:1em;overflow:auto;white-space:pre-wrap}</style>\n"
      "</head><body>\n<h1>" + htmlEscape(title) + "</h1>\n<p>Local site stand-in: this page shows the report as "
      "it was received.</p>\n<table>\n";
  row(out, "Id", JsonValue(report.id));
  row(out, "Received", JsonValue(report.receivedAt));
  for (const char* key : {"kind", "id", "createdAt", "hostname", "os", "platform", "admin", "durationMs"})
    row(out, std::string("Report ") + key, member(doc, key));
  const JsonValue& overall = member(doc, "overall");
  row(out, "Percent", member(overall, "percent"));
  row(out, "Grade", member(overall, "grade"));
  row(out, "Verdict", member(overall, "verdict"));
  out += "</table>\n";

  const JsonValue& stages = member(doc, "stages");
  if (stages.is_array() && !stages.empty()) {
    out += "<h2>Stages</h2>\n<table>\n<tr><th>Stage</th><th>Status</th><th>Score</th><th>Summary</th></tr>\n";
    for (const JsonValue& s : stages) {
      out += "<tr>" + cell(member(s, "title")) + cell(member(s, "status")) + cell(member(s, "score")) +
             cell(member(s, "summary")) + "</tr>\n";
    }
    out += "</table>\n";
  }
  const JsonValue& findings = member(doc, "findings");
  if (findings.is_array() && !findings.empty()) {
    out += "<h2>Findings</h2>\n<table>\n<tr><th>Severity</th><th>Title</th><th>Detail</th></tr>\n";
    for (const JsonValue& f : findings)
      out += "<tr>" + cell(member(f, "severity")) + cell(member(f, "title")) + cell(member(f, "detail")) + "</tr>\n";
    out += "</table>\n";
  }

  std::string text = report.json;
  if (!parsed.error()) {
    if (Result<std::string> pretty = encodeJsonValue(doc, 2); !pretty.error()) text = pretty.value();
  }
  out += "<h2>Document</h2>\n<pre>" + htmlEscape(text) + "</pre>\n</body></html>\n";
  return out;
}

}  // namespace velto::devsite
