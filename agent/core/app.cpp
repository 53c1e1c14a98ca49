// The App's live state: construction, the stage contract, the log, samples, the
// page's posted results and the broadcast to event-stream subscribers.
#include "core/app.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "base/text_format.h"
#include "base/utf8.h"
#include "core/catalogue.h"
#include "core/upload_texts.h"
#include "platform/clock.h"
#include "platform/system_info.h"

namespace velto {
namespace {

constexpr std::size_t kMaxLogRows = 400;
// A row's text is cut to this many characters (the last one an ellipsis): rows can
// quote what the page posts, and 400 rows of any length would make every broadcast
// re-encode a state of that size.
constexpr std::size_t kMaxLogText = 1000;
constexpr std::size_t kMaxSamples = 240;
constexpr auto kWaitTick = std::chrono::milliseconds(200);

std::int64_t clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::min(std::max(v, lo), hi); }

std::string logText(const std::string& message) {
  const std::string_view kept = utf8Prefix(message, kMaxLogText);
  if (kept.size() == message.size()) return message;
  std::string out(utf8Prefix(kept, kMaxLogText - 1));
  out += "\u2026";
  return out;
}

// The whole part of a posted rate, held within the range of the integer it becomes
// (converting a double outside that range is undefined).
long long wholeRate(double hz) {
  if (!std::isfinite(hz)) return 0;
  constexpr double kLimit = 9223372036854775807.0;  // 2^63 as a double
  if (hz >= kLimit) return std::numeric_limits<long long>::max();
  if (hz <= -kLimit) return std::numeric_limits<long long>::min();
  return static_cast<long long>(std::trunc(hz));
}

}  // namespace

App::App(Settings settings, StageTable stages, RemoteServices remote)
    : settings_(std::move(settings)), stages_(std::move(stages)), remote_(std::move(remote)) {
  state_.status = RunStatus::Idle;
  state_.stages = stageDefsFor(stages_, settings_.mode, modeSite());
  state_.platform = platform::platformName();
  state_.admin = elevated();
  state_.percent = 0;
  state_.site = modeSite();
  state_.signature = settings_.build.signature;
  // Said from the first state on, so the page never offers what will not happen.
  if (settings_.noUpload) state_.repairStatus = RepairStatus::UploadOff;
}

App::~App() {
  {
    std::lock_guard lock(mu_);
    destroying_ = true;  // from here on no run, upload or repair loop starts
  }
  // Ends the run, the repair loop and an upload in flight alike: a task that
  // started a moment ago under a context of its own would otherwise keep the joins
  // below waiting for ever.
  lifetime_.second();
  stop();
  tasks_.joinAll();
}

std::string App::runNoun() const { return settings_.mode == Mode::Benchmark ? "benchmark" : "test"; }

const std::string& App::modeSite() const {
  return settings_.mode == Mode::Benchmark ? settings_.benchmarkSite : settings_.site;
}

std::string App::snapshotJSON() {
  std::lock_guard lock(mu_);
  auto encoded = encodeJson(state_);
  return encoded.error() ? std::string() : std::move(encoded.value());
}

App::StateView App::stateView() {
  std::lock_guard lock(mu_);
  return {state_, uploading_};
}

Subscription App::subscribe() {
  auto queue = std::make_shared<SubscriberQueue>();
  std::lock_guard lock(mu_);
  subs_.insert(queue);
  return queue;
}

void App::unsubscribe(const Subscription& queue) {
  std::lock_guard lock(mu_);
  subs_.erase(queue);
}

void App::broadcastLocked() {
  auto encoded = encodeJson(state_);
  if (encoded.error()) return;  // a non-finite number: nothing is sent for this change
  const Snapshot snapshot = std::make_shared<const std::string>(std::move(encoded.value()));
  for (const auto& queue : subs_) queue->offer(snapshot);
}

std::int64_t overallPercent(const std::vector<Stage>& stages) {
  std::int64_t weights = 0;
  double progress = 0;
  for (const Stage& s : stages) {
    if (s.weight <= 0) continue;
    weights += s.weight;
    progress += static_cast<double>(s.weight) * static_cast<double>(s.progress) / 100.0;
  }
  if (weights == 0) return 0;
  const double percent = std::trunc(progress / static_cast<double>(weights) * 100.0);
  return clamp(static_cast<std::int64_t>(percent), 0, 100);
}

std::int64_t App::overallLocked() const { return overallPercent(state_.stages); }

void App::recomputePercentLocked() { state_.percent = overallLocked(); }

Stage* App::findStageLocked(const std::string& key) {
  for (Stage& s : state_.stages) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

void App::appendLogLocked(const std::string& level, const std::string& message, bool trim) {
  if (!state_.log) state_.log.emplace();
  state_.log->push_back({formatLogTime(wallNow()), level, logText(message)});
  if (trim && state_.log->size() > kMaxLogRows) {
    state_.log->erase(state_.log->begin(), state_.log->end() - static_cast<std::ptrdiff_t>(kMaxLogRows));
  }
}

namespace {

// The count of `row` as a repeat of `message`: 1 when it is that message, n when it
// is that message followed by " (×n)", 0 otherwise.
std::int64_t repeatsOf(const std::string& row, const std::string& message) {
  static constexpr std::string_view kOpen = " (\xC3\x97";  // " (×"
  if (row == message) return 1;
  if (row.size() <= message.size() + kOpen.size() + 1 || !row.starts_with(message) || row.back() != ')') return 0;
  std::string_view rest = std::string_view(row).substr(message.size());
  if (!rest.starts_with(kOpen)) return 0;
  rest = rest.substr(kOpen.size(), rest.size() - kOpen.size() - 1);
  if (rest.empty() || rest.size() > 18 || rest[0] == '0') return 0;
  std::int64_t n = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void App::appendCountedLogLocked(const std::string& level, const std::string& message) {
  if (state_.log && !state_.log->empty()) {
    LogEntry& last = state_.log->back();
    if (last.level == level) {
      if (const std::int64_t n = repeatsOf(last.message, message); n > 0) {
        last.at = formatLogTime(wallNow());
        last.message = message + " (\xC3\x97" + std::to_string(n + 1) + ")";
        return;
      }
    }
  }
  appendLogLocked(level, message, true);
}

void App::log(const std::string& level, const std::string& message) {
  std::lock_guard lock(mu_);
  appendLogLocked(level, message, true);
  broadcastLocked();
}

void App::beginStage(const std::string& key, const std::string& message) {
  std::lock_guard lock(mu_);
  if (Stage* s = findStageLocked(key)) {
    s->status = StageStatus::Running;
    s->progress = 1;
    s->startedAt = formatUtc(wallNow());
    state_.stage = key;
    state_.current = message;
    appendLogLocked("run", message, false);
  }
  recomputePercentLocked();
  broadcastLocked();
}

void App::progress(const std::string& key, std::int64_t percent, const std::string& message) {
  std::lock_guard lock(mu_);
  if (Stage* s = findStageLocked(key)) {
    s->progress = clamp(percent, 0, 99);
    s->status = StageStatus::Running;
    state_.stage = key;
    state_.current = message;
    if (!message.empty()) appendLogLocked("run", message, true);
  }
  recomputePercentLocked();
  state_.elapsedMs = wholeMillis(steadyNow() - started_);
  broadcastLocked();
}

void App::finishStage(const std::string& key, StageStatus status, std::int64_t score, const std::string& summary,
                      const MetricList& metrics, const FindingList& findings, const SpreadList& spread) {
  std::lock_guard lock(mu_);
  if (Stage* s = findStageLocked(key)) {
    s->status = status;
    s->progress = 100;
    s->score = clamp(score, 0, 100);
    s->summary = summary;
    if (metrics) s->metrics = metrics;
    if (findings) s->findings = findings;
    if (spread) s->spread = spread;
    const auto finished = wallNow();
    s->finishedAt = formatUtc(finished);
    // StartedAt holds whole seconds, so the duration also counts the part of the
    // starting second that had passed before the stage began.
    if (auto started = parseRfc3339(s->startedAt)) s->durationMs = wholeMillis(finished - *started);
  }
  recomputePercentLocked();
  broadcastLocked();
}

void App::skipStage(const std::string& key, const std::string& reason) {
  std::lock_guard lock(mu_);
  if (Stage* s = findStageLocked(key)) {
    s->status = StageStatus::Skipped;
    s->progress = 100;
    s->summary = reason;
    s->finishedAt = formatUtc(wallNow());
  }
  recomputePercentLocked();
  broadcastLocked();
}

void App::addSample(const std::string& label, double t, std::optional<double> cpu, std::optional<double> temp,
                    std::optional<double> disk, std::optional<double> net, double gpu) {
  std::lock_guard lock(mu_);
  if (!state_.samples) state_.samples.emplace();
  state_.samples->push_back({t, cpu, temp, disk, net, gpu, label});
  if (state_.samples->size() > kMaxSamples) {
    state_.samples->erase(state_.samples->begin(),
                          state_.samples->end() - static_cast<std::ptrdiff_t>(kMaxSamples));
  }
  broadcastLocked();
}

double App::sinceRunStart() {
  std::lock_guard lock(mu_);
  return toSeconds(steadyNow() - started_);
}

void App::setDisplay(const BrowserDisplay& display) {
  std::lock_guard lock(mu_);
  display_ = display;
  // formatText sizes the text to the values, so no row is cut in the middle of a number.
  const std::string message = formatText("Display timing: %.1f fps, %.2f ms jitter, %lld Hz", display.fps,
                                         display.jitterMs, wholeRate(display.refreshHz));
  // Trimmed, unlike the other appends of a stage: the page can post any number of
  // times, so an untrimmed append would let the log grow without bound.
  appendLogLocked("ok", message, true);
  broadcastLocked();
}

void App::setAudio(const std::string& heard, const std::string& device, const std::string& comment) {
  std::lock_guard lock(mu_);
  audio_ = BrowserAudio{heard, device, comment};
  appendLogLocked("ok", "Audio check: " + heard, true);
  broadcastLocked();
}

bool App::waitFor(const ContextPtr& ctx, std::chrono::steady_clock::duration timeout,
                  const std::function<bool()>& condition) {
  if (condition()) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto nextTick = std::min(std::chrono::steady_clock::now() + kWaitTick, deadline);
    if (ctx->waitUntil(nextTick)) return false;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    if (condition()) return true;
  }
}

bool App::hasDisplay() {
  std::lock_guard lock(mu_);
  return display_.has_value();
}

bool App::hasAudio() {
  std::lock_guard lock(mu_);
  return audio_.has_value();
}

std::optional<BrowserDisplay> App::displayValue() {
  std::lock_guard lock(mu_);
  return display_;
}

std::optional<BrowserAudio> App::audioValue() {
  std::lock_guard lock(mu_);
  return audio_;
}

std::optional<BrowserDisplay> App::waitForDisplay(const ContextPtr& ctx, std::chrono::steady_clock::duration timeout) {
  if (waitFor(ctx, timeout, [this] { return hasDisplay(); })) return displayValue();
  return std::nullopt;
}

std::optional<BrowserAudio> App::waitForAudio(const ContextPtr& ctx, std::chrono::steady_clock::duration timeout) {
  if (waitFor(ctx, timeout, [this] { return hasAudio(); })) return audioValue();
  return std::nullopt;
}

std::optional<JsonValue> App::systemMap() {
  std::lock_guard lock(mu_);
  return system_;
}

void App::editSystemMap(const std::function<void(std::optional<JsonValue>& map)>& edit) {
  std::lock_guard lock(mu_);
  edit(system_);
}

}  // namespace velto
