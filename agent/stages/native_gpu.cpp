#include "stages/native_gpu.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "core/random.h"
#include "core/utf8.h"
#include "embedded/native_gpu_image.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_file.h"

namespace velto {
namespace {

using Duration = std::chrono::steady_clock::duration;

// Zero means the production limit; only tests set it.
std::atomic<Duration::rep> timeLimitOverride{0};

std::mutex imageMu;
std::shared_ptr<const std::string> imageOverride;  // guarded by imageMu

// The line is one short line; anything past this is not velto-gpu's output.
constexpr std::size_t kMaxOutputBytes = std::size_t{1} << 20;

Duration timeLimit() {
  const Duration::rep set = timeLimitOverride.load();
  return set > 0 ? Duration(set) : Duration(kNativeGPUTimeLimit);
}

// "velto-gpu-" + 128 random bits in hex + ".exe": a name nobody can guess ahead
// and plant a file under.
Result<std::string> randomFileName() {
  std::optional<std::string> name = randomHexFileName("velto-gpu-", ".exe");
  if (!name) return {{}, Error("no random source for the temporary file name")};
  return {std::move(*name), {}};
}

}  // namespace

Result<NativeGPUResult> runNativeGPU(const ContextPtr& ctx) {
  std::shared_ptr<const std::string> override;
  {
    std::lock_guard<std::mutex> lock(imageMu);
    override = imageOverride;
  }
  const std::string_view image = override ? std::string_view(*override) : nativeGPUImage();

  auto name = randomFileName();
  if (name.error) return {{}, name.error};
  const std::filesystem::path path = platform::tempDir() / name.value;
  auto file = platform::NewFile::create(path);
  if (file.error) return {{}, file.error};
  // From here on the file goes on every way out, after the child has ended (the
  // process runner waits for that, also when it kills the child).
  const platform::RemoveOnExit remove(path);
  if (Error err = file.value.write(image)) {
    file.value = {};  // closed first: Windows deletes no file that is still open
    return {{}, err};
  }
  if (Error err = file.value.close()) return {{}, err};

  auto [runCtx, cancel] = Context::withTimeout(ctx, timeLimit());
  // Held until the child has ended: nobody can swap the file between its check and
  // the start (the agent may run elevated, the temporary folder is the user's).
  auto pin = platform::PinnedFile::open(path, image);
  if (pin.error) {
    cancel();
    return {{}, pin.error.wrap("native GPU benchmark failed")};
  }

  platform::ProcessOptions options;
  options.window = platform::ProcessOptions::Window::kNone;
  options.captureStderr = false;
  options.maxOutputBytes = kMaxOutputBytes;
  // The file sits in a folder the user can write to; the Direct3D DLLs it links
  // against must come from the system folder, not from a file planted beside it.
  options.systemDllsFirst = true;
  const platform::ProcessResult run = platform::runProcess(runCtx, pathToUtf8(path), {}, options);
  const bool ended = runCtx->done();
  cancel();

  if (run.error) {
    if (ended) return {{}, Error("native GPU benchmark timed out")};
    if (run.output.empty()) return {{}, run.error.wrap("native GPU benchmark failed")};
    // A program that printed its line and then exited with an error is still read.
  }
  return decodeNativeGPUOutput(run.output);
}

void setNativeGPUTimeLimitForTesting(Duration limit) { timeLimitOverride.store(limit.count() > 0 ? limit.count() : 0); }

void setNativeGPUImageForTesting(std::optional<std::string> image) {
  std::lock_guard<std::mutex> lock(imageMu);
  imageOverride = image ? std::make_shared<const std::string>(std::move(*image)) : nullptr;
}

}  // namespace velto
