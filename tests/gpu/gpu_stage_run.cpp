// Runs the agent's "gpu" stage once, with the velto-gpu the agent really carries, and
// prints the outcome as one JSON line: {"status","score","summary","metrics",
// "findings","leftovers"}. The fake powershell.exe stands first on PATH, so the
// adapter query gets its canned answer (tests/fixtures/powershell). The stage writes
// the program into a temporary folder of this run's own; "leftovers" lists what it
// left there. check_gpu_stage.py judges the line.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/json_writer.h"
#include "core/app.h"
#include "core/records.h"
#include "stages/stage_gpu.h"
#include "stages/stage_table.h"
#include "support/app_fixture.h"
#include "support/test_process.h"

int main() {
  using velto::JsonWriter;
  auto tools = velto::test::FakeTools::withPowerShell();
  velto::test::TempDir temp;
  // POSIX reads TMPDIR; GetTempPath reads TMP, then TEMP.
  velto::test::ScopedEnv tmpdir("TMPDIR", temp.text());
  velto::test::ScopedEnv tmp("TMP", temp.text());
  velto::test::ScopedEnv tempEnv("TEMP", temp.text());

  velto::App app(velto::test::loopbackSettings(velto::Mode::Benchmark), velto::defaultStageTable());
  velto::test::StageOnApp stage(app, "gpu");
  const auto result = velto::stageGPU(stage, velto::Context::background());
  if (result.error()) {
    std::fprintf(stderr, "stage error: %s\n", result.error().text().c_str());
    return 1;
  }
  const velto::StageOutcome& o = result.value();
  JsonWriter w;
  w.beginObject();
  w.key("status");
  w.string(velto::statusWord(o.status));
  w.key("score");
  w.integer(o.score);
  w.key("summary");
  w.string(o.summary);
  w.key("metrics");
  velto::writeJson(w, o.metrics);
  w.key("findings");
  velto::writeJson(w, o.findings);
  w.key("leftovers");
  w.beginArray();
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) w.string(entry.path().filename().string());
  w.endArray();
  w.endObject();
  const auto text = w.finish();
  if (text.error()) {
    std::fprintf(stderr, "%s\n", text.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", text.value().c_str());
  return 0;
}
