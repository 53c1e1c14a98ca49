#include "core/catalogue.h"

#include "base/build_config.h"
#include "base/site_url.h"

namespace velto {
namespace {

Stage def(const char* key, const char* label, std::string description, const char* icon, std::int64_t weight) {
  Stage s;
  s.key = key;
  s.label = label;
  s.description = std::move(description);
  s.icon = icon;
  s.weight = weight;
  s.status = "pending";
  return s;
}

}  // namespace

std::vector<Stage> stageDefsFor(Mode mode) {
  return stageDefsFor(mode, mode == Mode::Benchmark ? build::kBenchmarkSite : build::kRepairSite);
}

std::vector<Stage> stageDefsFor(Mode mode, std::string_view site) {
  if (mode == Mode::Benchmark) {
    return {
        def("inventory", "Hardware inventory", "Processor, motherboard, BIOS, memory modules, GPUs, disks and monitors",
            "\u25A4", 5),
        def("cpu", "Processor", "Single-core, all-core and a sustained 10-second load to expose throttling", "\u25A6", 25),
        def("memory", "Memory", "Sequential bandwidth and random-access latency on a large buffer", "\u25A5", 15),
        def("storage", "Storage", "Sequential and random 4K read/write on a temporary file, plus SMART counters",
            "\u25A3", 20),
        def("gpu", "Graphics", "Native Direct3D 11 raster and compute workloads with GPU completion timing", "\u25C8",
            20),
        def("network", "Network",
            "Download, upload and latency measured against " + siteHost(site), "\u21C5", 5),
        def("display", "Display", "Resolution, refresh rate and colour depth, with browser frame pacing", "\u25AD", 5),
        def("power", "Thermals & power", "Battery/AC state, temperatures and CPU stress retention", "\u26A1", 5),
    };
  }
  return {
      def("inventory", "System inventory",
          "CPU, motherboard, BIOS, RAM modules, GPUs, disks, monitors, adapters, battery", "\u25A4", 5),
      def("windows", "Windows health", "Services, startup entries, driver errors, installed software and update state",
          "\u25A9", 8),
      def("cpu", "Processor", "Single-core and all-core throughput, then a sustained load to expose throttling",
          "\u25A6", 18),
      def("memory", "Memory", "Allocate, write, read and verify a large buffer; measure bandwidth and random latency",
          "\u25A5", 14),
      def("storage", "Storage", "Sequential and random read/write on a temporary file; SMART/reliability counters",
          "\u25A3", 20),
      def("gpu", "Graphics",
          "Native Direct3D 11 adapter, driver and VRAM; 1024\u00D71024 raster workload plus compute workload with GPU "
          "completion timing",
          "\u25C8", 12),
      def("network", "Network", "Adapter link, gateway latency, DNS and real download/upload throughput", "\u21C5", 10),
      def("display", "Display", "Resolution, refresh and colour depth; full-screen patterns with measured frame pacing",
          "\u25AD", 5),
      def("audio", "Audio", "Output devices; left/right channel tone check", "\u266A", 3),
      def("power", "Power & thermal", "Battery design/full charge, AC state, temperatures and stress retention",
          "\u26A1", 5),
      def("security", "Security & OS", "Secure Boot, TPM, Defender, firewall, encryption, pending reboot and updates",
          "\u26E8", 4),
      def("stability", "Stability", "WHEA, disk, bugcheck and critical system events from the last seven days",
          "\u271A", 4),
  };
}

std::vector<std::string> executionOrder(Mode mode, bool noOpen) {
  std::vector<std::string> keys;
  if (mode == Mode::Benchmark) {
    keys = {"inventory", "cpu", "memory", "storage", "gpu", "network", "display", "power"};
  } else {
    keys = {"inventory", "windows", "cpu", "memory", "storage", "network",
            "power",     "security", "stability", "gpu", "display", "audio"};
  }
  if (noOpen) std::erase_if(keys, [](const std::string& k) { return k == "display" || k == "audio"; });
  return keys;
}

}  // namespace velto
