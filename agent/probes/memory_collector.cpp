#include "probes/memory_collector.h"

#include "probes/powershell.h"
#include "probes/scripts/memory.h"

namespace velto {
namespace {

struct MemoryReply {
  JsonValue availableMb;
  JsonValue installedMb;
};

void decodeFields(FieldReader& r, MemoryReply& m) {
  r.read("availableMb", m.availableMb);
  r.read("ramGb", m.installedMb);  // megabytes, despite the key's name
}

// A whole or fractional number; anything else is unknown (0).
double megabytes(const JsonValue& v) { return v.is_number() ? v.get<double>() : 0; }

}  // namespace

MemoryFacts decodeMemoryFacts(const CommandOutput& run) {
  MemoryReply reply;
  // Both members are read as generic values, so one of the wrong kind does not keep
  // the other from counting; the reader's error adds nothing then.
  if (decodePsJSON(run, reply)) return {};
  return {megabytes(reply.availableMb), megabytes(reply.installedMb)};
}

MemoryFacts collectMemoryFacts(const ProbeLimits& limits) {
  return decodeMemoryFacts(runProbe(limits, scripts::kMemoryProbe));
}

}  // namespace velto
