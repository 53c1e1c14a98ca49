#include "stages/native_gpu.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/random.h"
#include "base/utf8.h"
#include "core/tuning.h"
#include "embedded/native_gpu_image.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_file.h"

namespace velto {
namespace {

using Duration = std::chrono::steady_clock::duration;

static_assert(GpuTuning{}.timeLimit == kNativeGPUTimeLimit, "the stage's default limit is the program's");

#if VELTO_TEST_SEAMS
std::mutex imageMu;
std::shared_ptr<const std::string> imageOverride;  // guarded by imageMu
#endif

// The line is one short line; anything past this is not velto-gpu's output.
constexpr std::size_t kMaxOutputBytes = std::size_t{1} << 20;

// "velto-gpu-" + 128 random bits in hex + ".exe": a name nobody can guess ahead
// and plant a file under.
Result<std::string> randomFileName() {
  std::optional<std::string> name = randomHexFileName("velto-gpu-", ".exe");
  if (!name) return Error("no random source for the temporary file name");
  return std::move(*name);
}

}  // namespace

Result<NativeGPUResult> runNativeGPU(const ContextPtr& ctx, Duration timeLimit) {
  std::string_view image = nativeGPUImage();
#if VELTO_TEST_SEAMS
  std::shared_ptr<const std::string> override;
  {
    std::lock_guard<std::mutex> lock(imageMu);
    override = imageOverride;
  }
  if (override) image = *override;
#endif

  auto name = randomFileName();
  if (name.error()) return name.error();
  const std::filesystem::path path = platform::tempDir() / name.value();
  auto file = platform::NewFile::create(path);
  if (file.error()) return file.error();
  // From here on the file goes on every way out, after the child has ended (the
  // process runner waits for that, also when it kills the child).
  const platform::RemoveOnExit remove(path);
  if (Error err = file.value().write(image)) {
    file.value() = {};  // closed first: Windows deletes no file that is still open
    return err;
  }
  if (Error err = file.value().close()) return err;

  auto [runCtx, cancel] = Context::withTimeout(ctx, timeLimit);
  // Held until the child has ended: nobody can swap the file between its check and
  // the start (the agent may run elevated, the temporary folder is the user's).
  auto pin = platform::PinnedFile::open(path, image);
  if (pin.error()) {
    cancel();
    return pin.error().wrap("native GPU benchmark failed");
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
    if (ended) return Error(ErrorCode::kTimedOut, "native GPU benchmark timed out");
    if (run.output.empty()) return run.error.wrap("native GPU benchmark failed");
    // A program that printed its line and then exited with an error is still read.
  }
  return decodeNativeGPUOutput(run.output);
}

#if VELTO_TEST_SEAMS
void setNativeGPUImageForTesting(std::optional<std::string> image) {
  std::lock_guard<std::mutex> lock(imageMu);
  imageOverride = image ? std::make_shared<const std::string>(std::move(*image)) : nullptr;
}
#endif

}  // namespace velto
