#include "stages/stage_table.h"

#include "base/vector_kernels.h"
#include "stages/stage_audio.h"
#include "stages/stage_cpu.h"
#include "stages/stage_display.h"
#include "stages/stage_gpu.h"
#include "stages/stage_inventory.h"
#include "stages/stage_memory.h"
#include "stages/stage_network.h"
#include "stages/stage_power.h"
#include "stages/stage_security.h"
#include "stages/stage_stability.h"
#include "stages/stage_storage.h"
#include "stages/stage_windows.h"

namespace velto {

StageTable defaultStageTable() {
  // One row per stage, in catalogue order: the order of the cards in both modes. A
  // card is the stage in one mode: label, icon, description, weight and run order;
  // a stage without a card in a mode is not one of its stages. The run orders leave
  // gaps, so that a new stage can go between two without renumbering the others.
  StageTable table;
  table.stages = {
      {.key = "inventory",
       .run = stageInventory,
       .listedAsTest = false,
       .benchmark = StageCard{"Hardware inventory", "\u25A4",
                              "Processor, motherboard, BIOS, memory modules, GPUs, disks and monitors", 5, 10},
       .scan = StageCard{"System inventory", "\u25A4",
                         "CPU, motherboard, BIOS, RAM modules, GPUs, disks, monitors, adapters, battery", 5, 10}},
      {.key = "windows",
       .run = stageWindows,
       .scan = StageCard{"Windows health", "\u25A9",
                         "Services, startup entries, driver errors, installed software and update state", 8, 20}},
      {.key = "cpu",
       .run = stageCPU,
       .benchmark = StageCard{"Processor", "\u25A6",
                              "Single-core, all-core and a sustained 10-second load to expose throttling", 25, 30},
       .scan = StageCard{"Processor", "\u25A6",
                         "Single-core and all-core throughput, then a sustained load to expose throttling", 18, 30}},
      {.key = "memory",
       .run = stageMemory,
       .benchmark = StageCard{"Memory", "\u25A5", "Sequential bandwidth and random-access latency on a large buffer",
                              15, 40},
       .scan = StageCard{"Memory", "\u25A5",
                         "Allocate, write, read and verify a large buffer; measure bandwidth and random latency", 14,
                         40}},
      {.key = "storage",
       .run = stageStorage,
       .benchmark = StageCard{"Storage", "\u25A3",
                              "Sequential and random 4K read/write on a temporary file, plus SMART counters", 20, 50},
       .scan = StageCard{"Storage", "\u25A3",
                         "Sequential and random read/write on a temporary file; SMART/reliability counters", 20, 50}},
      {.key = "gpu",
       .run = stageGPU,
       .benchmark = StageCard{"Graphics", "\u25C8",
                              "Native Direct3D 11 raster and compute workloads with GPU completion timing", 20, 60},
       .scan = StageCard{"Graphics", "\u25C8",
                         "Native Direct3D 11 adapter, driver and VRAM; 1024\u00D71024 raster workload plus compute "
                         "workload with GPU completion timing",
                         12, 100}},
      {.key = "network",
       .run = stageNetwork,
       .benchmark = StageCard{"Network", "\u21C5", "Download, upload and latency measured against {site}", 5, 70},
       .scan = StageCard{"Network", "\u21C5", "Adapter link, gateway latency, DNS and real download/upload throughput",
                         10, 60}},
      {.key = "display",
       .run = stageDisplay,
       .needsPage = true,
       .benchmark = StageCard{"Display", "\u25AD", "Resolution, refresh rate and colour depth, with browser frame pacing",
                              5, 80},
       .scan = StageCard{"Display", "\u25AD",
                         "Resolution, refresh and colour depth; full-screen patterns with measured frame pacing", 5,
                         110}},
      {.key = "audio",
       .run = stageAudio,
       .needsPage = true,
       .scan = StageCard{"Audio", "\u266A", "Output devices; left/right channel tone check", 3, 120}},
      {.key = "power",
       .run = stagePower,
       .benchmark = StageCard{"Thermals & power", "\u26A1", "Battery/AC state, temperatures and CPU stress retention",
                              5, 90},
       .scan = StageCard{"Power & thermal", "\u26A1",
                         "Battery design/full charge, AC state, temperatures and stress retention", 5, 70}},
      {.key = "security",
       .run = stageSecurity,
       .scan = StageCard{"Security & OS", "\u26E8",
                         "Secure Boot, TPM, Defender, firewall, encryption, pending reboot and updates", 4, 80}},
      {.key = "stability",
       .run = stageStability,
       .scan = StageCard{"Stability", "\u271A",
                         "WHEA, disk, bugcheck and critical system events from the last seven days", 4, 90}},
  };
  table.memoryKernel = vectorPathName(activeVectorPath());
  return table;
}

}  // namespace velto
