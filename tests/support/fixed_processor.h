#pragma once
// Processor readings a test fixes, in place of the system's counters
// (Tuning::processor).

#include <memory>

#include "core/tuning.h"
#include "platform/processor_sensors.h"

namespace velto::test {

/// Reads the same figures every time.
class FixedProcessorReader final : public platform::ProcessorReader {
 public:
  explicit FixedProcessorReader(platform::ProcessorReading reading) : reading_(reading) {}
  platform::ProcessorReading read() override { return reading_; }

 private:
  platform::ProcessorReading reading_;
};

/// Tuning whose every reader reads `reading` (by default: nothing known).
inline ProcessorTuning fixedProcessor(platform::ProcessorReading reading = {}) {
  ProcessorTuning t;
  t.open = [reading] { return std::make_unique<FixedProcessorReader>(reading); };
  t.loadSampleEvery = std::chrono::milliseconds(1);
  return t;
}

}  // namespace velto::test
