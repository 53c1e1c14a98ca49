#include "gpubench/result_line.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "gpubench/score.h"

namespace velto::gpubench {
namespace {

void appendKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void appendInteger(std::string& out, std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void appendUnsigned(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

void appendRaster(std::string& out, const RasterResult& r) {
  out += '{';
  appendKey(out, "ok");
  appendBool(out, r.ok);
  out += ',';
  appendKey(out, "fps");
  appendLineNumber(out, r.fps);
  out += ',';
  appendKey(out, "frameMs");
  appendLineNumber(out, r.frameMs);
  out += ',';
  appendKey(out, "frames");
  appendInteger(out, r.frames);
  out += ',';
  appendKey(out, "seconds");
  appendLineNumber(out, r.seconds);
  out += ',';
  appendKey(out, "error");
  appendLineString(out, r.error);
  out += '}';
}

void appendCompute(std::string& out, const ComputeResult& c) {
  out += '{';
  appendKey(out, "ok");
  appendBool(out, c.ok);
  out += ',';
  appendKey(out, "gflops");
  appendLineNumber(out, c.gflops);
  out += ',';
  appendKey(out, "dispatches");
  appendInteger(out, c.dispatches);
  out += ',';
  appendKey(out, "seconds");
  appendLineNumber(out, c.seconds);
  out += ',';
  appendKey(out, "error");
  appendLineString(out, c.error);
  out += '}';
}

}  // namespace

void appendLineString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;  // other control bytes and non-UTF-8 bytes pass unchanged
    }
  }
  out += '"';
}

void appendLineNumber(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0;
  // to_chars with the general format and precision 6 is "%g" in the C locale,
  // whatever the process locale or the C run time's own printf would do.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  out.append(buf, res.ptr);
}

std::string resultLine(const RunRecord& run) {
  std::string out;
  out.reserve(512);
  out += '{';
  appendKey(out, "ok");
  appendBool(out, run.deviceOk);
  out += ',';
  appendKey(out, "adapter");
  appendLineString(out, run.adapter.name);
  out += ',';
  appendKey(out, "vendorId");
  appendUnsigned(out, run.adapter.vendorId);
  out += ',';
  appendKey(out, "deviceId");
  appendUnsigned(out, run.adapter.deviceId);
  out += ',';
  appendKey(out, "vramMb");
  appendUnsigned(out, run.adapter.dedicatedVideoMemory >> 20);
  out += ',';
  appendKey(out, "software");
  appendBool(out, run.software);
  out += ',';
  appendKey(out, "featureLevel");
  appendInteger(out, run.featureLevel);
  out += ',';
  if (!run.deviceOk) {
    appendKey(out, "error");
    appendLineString(out, kDeviceFailedText);
    out += '}';
    return out;
  }
  appendKey(out, "raster");
  appendRaster(out, run.raster);
  out += ',';
  appendKey(out, "compute");
  appendCompute(out, run.compute);
  out += ',';
  appendKey(out, "score");
  appendLineNumber(out, benchmarkScore(run.raster.fps, run.compute.gflops));
  out += '}';
  return out;
}

}  // namespace velto::gpubench
