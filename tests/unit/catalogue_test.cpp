#include "core/catalogue.h"

#include <gtest/gtest.h>

#include <numeric>

namespace velto {
namespace {

TEST(Catalogue, BenchmarkAndScanLists) {
  const auto bench = stageDefsFor(Mode::Benchmark);
  const auto scan = stageDefsFor(Mode::Scan);
  ASSERT_EQ(bench.size(), 8u);
  ASSERT_EQ(scan.size(), 12u);
  auto weights = [](const std::vector<Stage>& v) {
    return std::accumulate(v.begin(), v.end(), std::int64_t{0}, [](auto a, const Stage& s) { return a + s.weight; });
  };
  EXPECT_EQ(weights(bench), 100);
  EXPECT_EQ(weights(scan), 108);
  for (const auto* list : {&bench, &scan}) {
    for (const Stage& s : *list) {
      EXPECT_EQ(s.status, "pending");
      EXPECT_EQ(s.progress, 0);
      EXPECT_FALSE(s.metrics);
      EXPECT_FALSE(s.findings);
      EXPECT_EQ(s.icon.size(), 3u) << s.key << ": one three-byte UTF-8 symbol";
    }
  }
  EXPECT_EQ(bench[1].label, "Processor");
  EXPECT_EQ(bench[1].icon, "\xE2\x96\xA6");  // U+25A6
  EXPECT_EQ(bench[7].label, "Thermals & power");
  EXPECT_EQ(scan[5].description,
            "Native Direct3D 11 adapter, driver and VRAM; 1024\xC3\x97" "1024 raster workload plus compute workload "
            "with GPU completion timing");
  EXPECT_EQ(scan[10].icon, "\xE2\x9B\xA8");  // U+26E8
  EXPECT_EQ(bench[5].description.rfind("Download, upload and latency measured against ", 0), 0u);
}

TEST(Catalogue, BenchmarkNetworkDescriptionNamesTheGivenSitesHost) {
  struct Case {
    const char* site;
    const char* host;
  };
  for (const Case& c : {Case{"http://127.0.0.1:41234", "127.0.0.1:41234"},
                        Case{"https://bench.test/sub/path/", "bench.test"},
                        Case{"http://[::1]:8080/", "[::1]:8080"}}) {
    EXPECT_EQ(stageDefsFor(Mode::Benchmark, c.site)[5].description,
              std::string("Download, upload and latency measured against ") + c.host)
        << c.site;
  }
  // The scan's network description names no host.
  EXPECT_EQ(stageDefsFor(Mode::Scan, "http://127.0.0.1:41234")[6].description,
            "Adapter link, gateway latency, DNS and real download/upload throughput");
}

TEST(Catalogue, EachCallReturnsAFreshList) {
  auto first = stageDefsFor(Mode::Benchmark);
  first[0].status = "done";
  first.pop_back();
  const auto second = stageDefsFor(Mode::Benchmark);
  EXPECT_EQ(second.size(), 8u);
  EXPECT_EQ(second[0].status, "pending");
}

TEST(Catalogue, ExecutionOrders) {
  using V = std::vector<std::string>;
  EXPECT_EQ(executionOrder(Mode::Benchmark, false),
            (V{"inventory", "cpu", "memory", "storage", "gpu", "network", "display", "power"}));
  EXPECT_EQ(executionOrder(Mode::Benchmark, true),
            (V{"inventory", "cpu", "memory", "storage", "gpu", "network", "power"}));
  EXPECT_EQ(executionOrder(Mode::Scan, false), (V{"inventory", "windows", "cpu", "memory", "storage", "network",
                                                  "power", "security", "stability", "gpu", "display", "audio"}));
  EXPECT_EQ(executionOrder(Mode::Scan, true).size(), 10u);
  EXPECT_EQ(executionOrder(Mode::Scan, true).back(), "gpu");
}

}  // namespace
}  // namespace velto
