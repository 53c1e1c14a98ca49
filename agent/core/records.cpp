#include "core/records.h"

namespace velto {
namespace {

void field(JsonWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}
void field(JsonWriter& w, std::string_view key, std::int64_t value) {
  w.key(key);
  w.integer(value);
}
void field(JsonWriter& w, std::string_view key, double value) {
  w.key(key);
  w.number(value);
}
void field(JsonWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.boolean(value);
}
void fieldOmitEmpty(JsonWriter& w, std::string_view key, std::string_view value) {
  if (!value.empty()) field(w, key, value);
}
void fieldOmitZero(JsonWriter& w, std::string_view key, std::int64_t value) {
  if (value != 0) field(w, key, value);
}
// A value that may be missing: null when it is.
void field(JsonWriter& w, std::string_view key, const std::optional<double>& value) {
  w.key(key);
  if (value) {
    w.number(*value);
  } else {
    w.null();
  }
}
template <class T>
void listField(JsonWriter& w, std::string_view key, const T& list) {
  w.key(key);
  writeJson(w, list);
}

}  // namespace

void writeJson(JsonWriter& w, const Metric& m) {
  w.beginObject();
  field(w, "label", m.label);
  field(w, "value", m.value);
  fieldOmitEmpty(w, "unit", m.unit);
  fieldOmitEmpty(w, "state", m.state);
  fieldOmitEmpty(w, "figure", m.figure);
  w.endObject();
}

void writeJson(JsonWriter& w, const Finding& f) {
  w.beginObject();
  field(w, "severity", f.severity);
  field(w, "title", f.title);
  field(w, "detail", f.detail);
  fieldOmitEmpty(w, "fix", f.fix);
  w.endObject();
}

void writeJson(JsonWriter& w, const Sample& s) {
  w.beginObject();
  field(w, "t", s.t);
  field(w, "cpu", s.cpu);
  field(w, "temp", s.temp);
  field(w, "disk", s.disk);
  field(w, "net", s.net);
  field(w, "gpu", s.gpu);
  fieldOmitEmpty(w, "label", s.label);
  w.endObject();
}

void writeJson(JsonWriter& w, const LogEntry& e) {
  w.beginObject();
  field(w, "at", e.at);
  field(w, "level", e.level);
  field(w, "message", e.message);
  w.endObject();
}

void writeJson(JsonWriter& w, const Score& s) {
  w.beginObject();
  field(w, "percent", s.percent);
  field(w, "grade", s.grade);
  field(w, "verdict", s.verdict);
  field(w, "pass", s.pass);
  w.endObject();
}

void writeJson(JsonWriter& w, const Spread& s) {
  w.beginObject();
  field(w, "label", s.label);
  field(w, "unit", s.unit);
  field(w, "rsdPercent", s.rsdPercent);
  field(w, "min", s.min);
  field(w, "max", s.max);
  field(w, "count", s.count);
  field(w, "unsteady", s.unsteady);
  fieldOmitEmpty(w, "figure", s.figure);
  w.endObject();
}

void writeJson(JsonWriter& w, const Stage& s) {
  w.beginObject();
  field(w, "key", s.key);
  field(w, "label", s.label);
  field(w, "description", s.description);
  field(w, "icon", s.icon);
  field(w, "weight", s.weight);
  field(w, "status", statusWord(s.status));
  field(w, "progress", s.progress);
  field(w, "score", s.score);
  field(w, "summary", s.summary);
  listField(w, "metrics", s.metrics);
  listField(w, "findings", s.findings);
  fieldOmitEmpty(w, "startedAt", s.startedAt);
  fieldOmitEmpty(w, "finishedAt", s.finishedAt);
  fieldOmitZero(w, "durationMs", s.durationMs);
  if (s.spread) listField(w, "spread", s.spread);
  w.endObject();
}

void writeJson(JsonWriter& w, const Evidence& e) {
  w.beginObject();
  if (!e.built) {
    w.endObject();
    return;
  }
  // Keys in ascending byte order.
  field(w, "admin", e.admin);
  field(w, "agent", e.agent);
  w.key("conditions");
  writeJsonValue(w, e.environment);
  field(w, "createdAt", e.createdAt);
  field(w, "kind", e.kind);
  field(w, "os", e.os);
  w.key("overall");
  writeJson(w, e.overall);
  field(w, "platform", e.platform);
  listField(w, "samples", e.samples);
  field(w, "schema", e.schema);
  w.key("stages");
  w.beginArray();
  for (const Stage& s : e.stages) {
    // Unlike the Stage record, every key is always present.
    w.beginObject();
    field(w, "durationMs", s.durationMs);
    listField(w, "findings", s.findings);
    field(w, "finishedAt", s.finishedAt);
    field(w, "key", s.key);
    listField(w, "metrics", s.metrics);
    field(w, "score", s.score);
    field(w, "startedAt", s.startedAt);
    field(w, "status", statusWord(s.status));
    field(w, "summary", s.summary);
    field(w, "weight", s.weight);
    w.endObject();
  }
  w.endArray();
  w.key("system");
  writeJsonValue(w, e.system);
  field(w, "version", e.version);
  w.endObject();
}

void writeJson(JsonWriter& w, const Report& r) {
  w.beginObject();
  field(w, "version", r.version);
  field(w, "kind", r.kind);
  field(w, "id", r.id);
  field(w, "createdAt", r.createdAt);
  field(w, "durationMs", r.durationMs);
  field(w, "platform", r.platform);
  field(w, "hostname", r.hostname);
  field(w, "os", r.os);
  field(w, "admin", r.admin);
  w.key("overall");
  writeJson(w, r.overall);
  listField(w, "stages", r.stages);
  w.key("system");
  writeJsonValue(w, r.system);
  listField(w, "findings", r.findings);
  listField(w, "samples", r.samples);
  w.key("environment");
  writeJsonValue(w, r.environment);
  w.key("evidence");
  writeJson(w, r.evidence);
  w.key("conditions");
  writeJsonValue(w, r.conditions);
  w.endObject();
}

void writeJson(JsonWriter& w, const State& s) {
  w.beginObject();
  fieldOmitEmpty(w, "startedAt", s.startedAt);
  fieldOmitEmpty(w, "finishedAt", s.finishedAt);
  field(w, "status", statusWord(s.status));
  field(w, "stage", s.stage);
  field(w, "current", s.current);
  field(w, "percent", s.percent);
  field(w, "elapsedMs", s.elapsedMs);
  listField(w, "stages", s.stages);
  listField(w, "log", s.log);
  listField(w, "samples", s.samples);
  if (s.report) {
    w.key("report");
    writeJson(w, *s.report);
  }
  fieldOmitEmpty(w, "error", s.error);
  field(w, "platform", s.platform);
  field(w, "admin", s.admin);
  fieldOmitEmpty(w, "uploadUrl", s.uploadUrl);
  fieldOmitEmpty(w, "reportPath", s.reportPath);
  fieldOmitEmpty(w, "repairStatus", statusWord(s.repairStatus));
  fieldOmitEmpty(w, "site", s.site);
  if (!s.conditions.is_null()) {
    w.key("conditions");
    writeJsonValue(w, s.conditions);
  }
  if (s.repairConsent) {
    w.key("repairConsent");
    writeJson(w, *s.repairConsent);
  }
  fieldOmitEmpty(w, "repairJournalError", s.repairJournalError);
  fieldOmitEmpty(w, "signature", s.signature);
  if (!s.repairsSinceReport.empty()) {
    w.key("repairsSinceReport");
    w.beginArray();
    for (const std::string& id : s.repairsSinceReport) w.string(id);
    w.endArray();
  }
  w.endObject();
}

void writeJson(JsonWriter& w, const RepairConsent& c) {
  w.beginObject();
  field(w, "jobId", c.jobId);
  field(w, "actionId", c.actionId);
  field(w, "label", c.label);
  field(w, "description", c.description);
  field(w, "restart", c.restart);
  field(w, "expiresAt", c.expiresAt);
  w.endObject();
}

void writeJson(JsonWriter& w, const BrowserDisplay& d) {
  w.beginObject();
  field(w, "width", d.width);
  field(w, "height", d.height);
  field(w, "pixelRatio", d.pixelRatio);
  field(w, "refreshHz", d.refreshHz);
  field(w, "fps", d.fps);
  field(w, "jitterMs", d.jitterMs);
  field(w, "colorDepth", d.colorDepth);
  field(w, "measured", d.measured);
  field(w, "visibility", d.visibility);
  w.endObject();
}

void writeJson(JsonWriter& w, const BrowserAudio& a) {
  w.beginObject();
  field(w, "heard", a.heard);
  field(w, "device", a.device);
  field(w, "comment", a.comment);
  w.endObject();
}

void decodeFields(FieldReader& r, BrowserDisplay& d) {
  r.read("width", d.width);
  r.read("height", d.height);
  r.read("pixelRatio", d.pixelRatio);
  r.read("refreshHz", d.refreshHz);
  r.read("fps", d.fps);
  r.read("jitterMs", d.jitterMs);
  r.read("colorDepth", d.colorDepth);
  r.read("measured", d.measured);
  r.read("visibility", d.visibility);
}

void decodeFields(FieldReader& r, BrowserAudio& a) {
  r.read("heard", a.heard);
  r.read("device", a.device);
  r.read("comment", a.comment);
}

}  // namespace velto
