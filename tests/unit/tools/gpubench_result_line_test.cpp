// The velto-gpu output line, its score and the adapter-name narrowing: the parts of
// the GPU program that must read the same on every machine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gpubench/adapter_name.h"
#include "gpubench/result_line.h"
#include "gpubench/score.h"

namespace velto::gpubench {
namespace {

std::string lineNumber(double v) {
  std::string out;
  appendLineNumber(out, v);
  return out;
}

std::string lineString(std::string_view s) {
  std::string out;
  appendLineString(out, s);
  return out;
}

TEST(GpuResultLine, NumbersUseTheGeneralSixDigitForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {60, "60"},
      {100, "100"},
      {0.5, "0.5"},
      {12.345678, "12.3457"},
      {-2.5, "-2.5"},
      {999999, "999999"},
      {123456.7, "123457"},
      {1e6, "1e+06"},
      {1234567, "1.23457e+06"},
      {0.0001, "0.0001"},
      {1.5e-5, "1.5e-05"},
      {2.4242424242, "2.42424"},
      {1e100, "1e+100"},
      // Never produced by the workloads; written as 0 so the line stays JSON.
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(lineNumber(c.value), c.text) << c.value;
}

TEST(GpuResultLine, StringsEscapeOnlyTheFiveCharacters) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"AMD Radeon RX 6600", R"("AMD Radeon RX 6600")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
      // Other control bytes pass unchanged, NUL included.
      {std::string("x\x01\x08\x0c\x1fy", 6), std::string("\"x\x01\x08\x0c\x1fy\"", 8)},
      {std::string("a\0b", 3), std::string("\"a\0b\"", 5)},
      // Bytes that are not UTF-8 pass unchanged.
      {"Intel\xAE \xE9\xFF", "\"Intel\xAE \xE9\xFF\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(lineString(c.in), c.out);
}

TEST(GpuScore, SharesAreWeightedCappedAndClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double fps, gflops, score;
  } cases[] = {
      {240, 400, 100},  {1000, 5000, 100},  // each share full, never above 100
      {0, 400, 40},     {0, 10000, 40},     // raster failed, compute full
      {240, 0, 60},     {900, 0, 60},       // compute failed, raster full
      {120, 200, 50},   {24, 0, 6},        {0, 40, 4},
      {0, 0, 0},        {-10, -10, 0},      {nan, 0, 0}, {nan, nan, 0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(benchmarkScore(c.fps, c.gflops), c.score, 1e-9) << c.fps << " fps, " << c.gflops << " GFLOPS";
  EXPECT_EQ(benchmarkScore(240, 400), 100.0);
  EXPECT_EQ(benchmarkScore(0, 400), 40.0);
  EXPECT_EQ(benchmarkScore(240, 0), 60.0);
}

TEST(GpuResultLine, DeviceFailureLineEndsAfterTheError) {
  RunRecord run;
  run.software = true;
  EXPECT_EQ(resultLine(run),
            R"({"ok":false,"adapter":"Unknown","vendorId":0,"deviceId":0,"vramMb":0,"software":true,)"
            R"("featureLevel":37120,"error":"Direct3D 11 device creation failed"})");

  // Whatever the workload fields hold, a failed device prints none of them.
  run.adapter = {"Odd \"GPU\" \\ name", 0x10de, 0x2504, (std::uint64_t{12} << 30) + 12345};
  run.software = false;
  run.featureLevel = 0;
  run.raster.ok = true;
  run.raster.fps = 500;
  run.compute.error = "x";
  const std::string line = resultLine(run);
  EXPECT_EQ(line,
            R"({"ok":false,"adapter":"Odd \"GPU\" \\ name","vendorId":4318,"deviceId":9476,"vramMb":12288,)"
            R"("software":false,"featureLevel":0,"error":"Direct3D 11 device creation failed"})");
  const auto doc = nlohmann::json::parse(line);
  for (const char* key : {"raster", "compute", "score"}) EXPECT_FALSE(doc.contains(key)) << key;
}

TEST(GpuResultLine, SuccessLineHasBothWorkloadsAndTheScore) {
  RunRecord run;
  run.adapter = {"NVIDIA GeForce RTX 3060", 4318, 9476, std::uint64_t{12} << 30};
  run.deviceOk = true;
  run.featureLevel = 45312;
  run.raster = {true, 90 / 0.25, 250.0 / 90, 90, 0.25, ""};
  run.compute = {true, 128849018880.0 / 0.5 / 1e9, 40, 0.5, ""};
  const std::string line = resultLine(run);
  EXPECT_EQ(line,
            R"({"ok":true,"adapter":"NVIDIA GeForce RTX 3060","vendorId":4318,"deviceId":9476,"vramMb":12288,)"
            R"("software":false,"featureLevel":45312,)"
            R"("raster":{"ok":true,"fps":360,"frameMs":2.77778,"frames":90,"seconds":0.25,"error":""},)"
            R"("compute":{"ok":true,"gflops":257.698,"dispatches":40,"seconds":0.5,"error":""},)"
            R"("score":85.7698})");

  // The key order is part of the format.
  const auto doc = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "adapter", "vendorId", "deviceId", "vramMb", "software",
                                            "featureLevel", "raster", "compute", "score"}));
}

TEST(GpuResultLine, FailedWorkloadsKeepTheirFiguresAndLowerTheScore) {
  RunRecord run;
  run.deviceOk = true;
  run.software = true;
  run.featureLevel = 45056;
  // A compilation failure before timing, and a wait that ran out after 120.5 s.
  run.raster.error = "D3D11 shader compilation failed";
  run.compute = {false, 0, 40, 120.5, "GPU did not finish the compute workload"};
  EXPECT_EQ(resultLine(run),
            R"({"ok":true,"adapter":"Unknown","vendorId":0,"deviceId":0,"vramMb":0,"software":true,)"
            R"("featureLevel":45056,)"
            R"("raster":{"ok":false,"fps":0,"frameMs":0,"frames":0,"seconds":0,)"
            R"("error":"D3D11 shader compilation failed"},)"
            R"("compute":{"ok":false,"gflops":0,"dispatches":40,"seconds":120.5,)"
            R"("error":"GPU did not finish the compute workload"},"score":0})");

  run.compute = {true, 400, 40, 0.3, ""};
  EXPECT_NE(resultLine(run).find(R"(,"score":40})"), std::string::npos);
}

TEST(GpuResultLine, VideoMemoryIsWholeMebibytesTruncated) {
  RunRecord run;
  for (const auto& [bytes, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {0, "0"}, {(1u << 20) - 1, "0"}, {(4u << 20) - 1, "3"}, {std::uint64_t{24} << 30, "24576"}}) {
    run.adapter.dedicatedVideoMemory = bytes;
    EXPECT_NE(resultLine(run).find("\"vramMb\":" + text + ","), std::string::npos) << bytes;
  }
}

TEST(GpuAdapterName, KeepsTheLowByteOfEachUnitUpToTheZero) {
  const char16_t intel[] = u"Intel(R) UHD Graphics 770";
  EXPECT_EQ(narrowLow8(intel, std::size(intel)), "Intel(R) UHD Graphics 770");
  // U+00AE stays one byte 0xAE (not UTF-8); U+2122 becomes 0x22, a double quote,
  // which the line then escapes; U+0130 becomes 0x30, the digit zero.
  const char16_t marks[] = u"A\u00AE B\u2122 C\u0130";
  const std::string narrow = narrowLow8(marks, std::size(marks));
  EXPECT_EQ(narrow, "A\xAE B\" C0");
  EXPECT_EQ(lineString(narrow), "\"A\xAE B\\\" C0\"");
  // Stops at the first zero; without one, at the capacity.
  const char16_t cut[] = {u'a', u'b', 0, u'c'};
  EXPECT_EQ(narrowLow8(cut, 4), "ab");
  const char16_t full[] = {u'x', u'y', u'z'};
  EXPECT_EQ(narrowLow8(full, 3), "xyz");
  EXPECT_EQ(narrowLow8(full, 0), "");
}

}  // namespace
}  // namespace velto::gpubench
