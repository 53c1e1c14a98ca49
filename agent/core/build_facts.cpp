#include "core/build_facts.h"

#include <chrono>
#include <utility>

#include "base/build_config.h"
#include "base/build_stamp.h"
#include "base/sha256.h"
#include "platform/clock.h"

namespace velto {
namespace {

constexpr const char* kNotRecorded = "not recorded (development build)";

JsonValue textOrNull(const std::string& text) { return text.empty() ? JsonValue() : JsonValue(text); }

}  // namespace

BuildFacts thisBuild(std::string_view gpuImage, std::string signature) {
  BuildFacts facts;
  facts.version = build::kVersion;
  facts.commit = build::kSourceCommit;
  facts.sourceDateEpoch = build::kSourceDateEpoch;
  facts.gpuSha256 = sha256Hex(gpuImage);
  facts.signature = std::move(signature);
  return facts;
}

std::string buildDate(const BuildFacts& facts) {
  if (facts.sourceDateEpoch <= 0) return {};
  return formatUtc(SystemTime(std::chrono::seconds(facts.sourceDateEpoch)));
}

std::string versionText(const BuildFacts& facts) {
  const std::string date = buildDate(facts);
  std::string out = "VeltoPcRepair " + facts.version + "\n";
  out += "commit: " + (facts.commit.empty() ? std::string(kNotRecorded) : facts.commit) + "\n";
  out += "built: " +
         (date.empty() ? std::string(kNotRecorded)
                       : date + " (SOURCE_DATE_EPOCH " + std::to_string(facts.sourceDateEpoch) + ")") +
         "\n";
  out += "velto-gpu sha256: " + facts.gpuSha256 + "\n";
  out += "signature: " + facts.signature + "\n";
  return out;
}

JsonValue buildFactsJson(const BuildFacts& facts) {
  JsonValue out = jsonObject();
  out["version"] = facts.version;
  out["commit"] = textOrNull(facts.commit);
  out["builtAt"] = textOrNull(buildDate(facts));
  out["gpuSha256"] = textOrNull(facts.gpuSha256);
  out["signature"] = textOrNull(facts.signature);
  return out;
}

}  // namespace velto
