// Placeholder until the collectors land: every collector returns its failure value.
#include "probes/system_collectors.h"

namespace velto {

void decodeFields(FieldReader&, NetAdapter&) {}
void decodeFields(FieldReader&, DiskHealth&) {}
void decodeFields(FieldReader&, SensorSnapshot&) {}
void decodeFields(FieldReader&, PowerInfo&) {}

JsonValue collectSystemWindows() { return JsonValue{{"error", "collectors not built yet"}}; }
DisplayInfo collectDisplayInfo() { return {0, 0, 0, 24, {}}; }
std::vector<std::string> collectAudioInfo() { return {}; }
std::vector<NetAdapter> collectNetAdapters() { return {}; }
Result<std::vector<DiskHealth>> collectDiskHealth() { return {{}, Error("collectors not built yet")}; }
double diskFreeMB(const std::string&) { return 0; }
Result<SensorSnapshot> readSensorSnapshot() { return {{}, Error("collectors not built yet")}; }
PowerInfo collectPowerInfo() { return {}; }

}  // namespace velto
