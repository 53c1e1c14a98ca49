#include "stages/native_gpu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "embedded/native_gpu_image.h"
#include "platform/temp_file.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

const char* const kGoodLine =
    R"({"ok":true,"adapter":"NVIDIA GeForce RTX 3060","vendorId":4318,"deviceId":9476,"vramMb":12118,)"
    R"("software":false,"featureLevel":45312,)"
    R"("raster":{"ok":true,"fps":412.5,"frameMs":2.42424,"frames":90,"seconds":0.218182,"error":""},)"
    R"("compute":{"ok":true,"gflops":1530.2,"dispatches":40,"seconds":0.0842,"error":""},"score":100})";

const char* const kNoDeviceLine =
    R"({"ok":false,"adapter":"Unknown","vendorId":0,"deviceId":0,"vramMb":0,"software":true,)"
    R"("featureLevel":37120,"error":"Direct3D 11 device creation failed"})";

bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// Every launch writes the stand-in velto-gpu (the fake program steered by
// VELTO_FAKE_GPU) into a temporary folder of the test's own, so the test can see
// what the launcher leaves behind there.
class NativeGPULauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto image = test::readFile(VELTO_FAKE_GPU);
    ASSERT_TRUE(image) << VELTO_FAKE_GPU;
    setNativeGPUImageForTesting(*image);
  }
  void TearDown() override {
    setNativeGPUImageForTesting(std::nullopt);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }

  // Files named like the GPU program still in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
      const std::string name = entry.path().filename().string();
      if (startsWith(name, "velto-gpu-")) names.push_back(name);
    }
    return names;
  }

  // Generous: a start under Wine can be slow.
  static constexpr std::chrono::seconds kLimit{60};

  Result<NativeGPUResult> launch(const std::string& directives,
                                 std::chrono::steady_clock::duration limit = kLimit) {
    test::ScopedEnv steer("VELTO_FAKE_GPU", directives);
    return runNativeGPU(Context::background(), limit);
  }

  test::TempDir temp_;
  test::TempDir scratch_;  // pid and argument files, outside the watched folder
  // POSIX reads TMPDIR; GetTempPath reads TMP, then TEMP.
  test::ScopedEnv tmpdir_{"TMPDIR", temp_.text()};
  test::ScopedEnv tmp_{"TMP", temp_.text()};
  test::ScopedEnv tempEnv_{"TEMP", temp_.text()};
};

TEST_F(NativeGPULauncher, ReadsTheLineOfASuccessfulRun) {
  const auto r = launch(std::string("#fake:say=") + kGoodLine);
  ASSERT_FALSE(r.error()) << r.error().text();
  EXPECT_TRUE(r.value().ok);
  EXPECT_EQ(r.value().adapter, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(r.value().vendorId, 4318);
  EXPECT_EQ(r.value().deviceId, 9476);
  EXPECT_EQ(r.value().vramMb, 12118);
  EXPECT_FALSE(r.value().software);
  EXPECT_EQ(r.value().featureLevel, 45312);
  EXPECT_EQ(r.value().score, 100);
  EXPECT_TRUE(r.value().raster.ok);
  EXPECT_DOUBLE_EQ(r.value().raster.fps, 412.5);
  EXPECT_DOUBLE_EQ(r.value().raster.frameMs, 2.42424);
  EXPECT_EQ(r.value().raster.frames, 90);
  EXPECT_DOUBLE_EQ(r.value().raster.seconds, 0.218182);
  EXPECT_TRUE(r.value().compute.ok);
  EXPECT_DOUBLE_EQ(r.value().compute.gflops, 1530.2);
  EXPECT_EQ(r.value().compute.dispatches, 40);
  EXPECT_DOUBLE_EQ(r.value().compute.seconds, 0.0842);
}

struct LaunchCase {
  const char* name;
  std::string directives;
  std::string error;       // the exact error, or
  std::string errorStart;  // how it begins
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class NativeGPULaunchCases : public NativeGPULauncher, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(NativeGPULaunchCases, EndsAsExpectedAndLeavesNothingBehind) {
  const LaunchCase& c = GetParam();
  const auto r = launch(c.directives);
  if (c.error.empty() && c.errorStart.empty()) {
    EXPECT_FALSE(r.error()) << r.error().text();
    EXPECT_TRUE(r.value().ok);
  } else if (!c.error.empty()) {
    EXPECT_EQ(r.error().text(), c.error);
  } else {
    ASSERT_TRUE(r.error());
    EXPECT_TRUE(startsWith(r.error().text(), c.errorStart)) << r.error().text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NativeGPULaunchCases,
    ::testing::Values(
        // A program that printed its line and then failed is still read.
        LaunchCase{"ValidLineNonZeroExit", std::string("#fake:say=") + kGoodLine + "\n#fake:exit=3", "", ""},
        // Only standard output is read: text on standard error does not spoil the line.
        LaunchCase{"StandardErrorIgnored",
                   std::string("#fake:err=d3d11: noise\n#fake:say=") + kGoodLine + "\n#fake:err=more noise", "", ""},
        LaunchCase{"NoOutputNonZeroExit", "#fake:exit=5", "native GPU benchmark failed: exit status 5", ""},
        LaunchCase{"NoOutputCleanExit", "#fake:sleep=0", "", "native GPU benchmark returned invalid data: "},
        LaunchCase{"InvalidJson", "#fake:say=Direct3D says hello", "", "native GPU benchmark returned invalid data: "},
        LaunchCase{"CutOffLine", R"(#fake:sayraw={"ok":true,"adapter":"Intel)", "",
                   "native GPU benchmark returned invalid data: "},
        LaunchCase{"WrongKind", R"(#fake:say={"ok":true,"featureLevel":"11_1"})", "",
                   "native GPU benchmark returned invalid data: "},
        LaunchCase{"NoDevice", std::string("#fake:say=") + kNoDeviceLine,
                   "native GPU benchmark could not create a Direct3D device: Direct3D 11 device creation failed", ""},
        LaunchCase{"NoDeviceNonZeroExit", std::string("#fake:say=") + kNoDeviceLine + "\n#fake:exit=1",
                   "native GPU benchmark could not create a Direct3D device: Direct3D 11 device creation failed", ""},
        LaunchCase{"EmptyObject", "#fake:say={}", "native GPU benchmark could not create a Direct3D device: ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativeGPULauncher, StartsTheProgramWithoutArguments) {
  const std::string argsFile = scratch_.file("args.txt");
  const auto r = launch("#fake:argsto=" + argsFile + "\n#fake:say=" + kNoDeviceLine);
  ASSERT_TRUE(r.error());
  EXPECT_EQ(test::readFile(argsFile), std::optional<std::string>(""));
}

TEST_F(NativeGPULauncher, AdapterNameBytesThatAreNotTextReadAsReplacementCharacters) {
  // "Radeon\xAE" (the low 8 bits of U+00AE) and a control byte from U+2101: neither
  // is UTF-8 text, neither voids the line.
  const std::string head = R"({"ok":true,"adapter":"Radeon)";
  std::string hex;
  for (const unsigned char c : head + "\xAE \x01\"}") {
    static const char* kHex = "0123456789abcdef";
    hex += kHex[c >> 4];
    hex += kHex[c & 0xF];
  }
  const auto r = launch("#fake:hex=" + hex);
  ASSERT_FALSE(r.error()) << r.error().text();
  EXPECT_EQ(r.value().adapter, "Radeon\uFFFD \uFFFD");
}

TEST_F(NativeGPULauncher, AHangingProgramIsKilledAtTheTimeLimit) {
  const std::string pidFile = scratch_.file("pid.txt");
  const auto r = launch("#fake:pid=" + pidFile + "\n#fake:sleep=forever", 1500ms);
  EXPECT_EQ(r.error().text(), std::string("native GPU benchmark timed out"));
  const long pid = test::readPid(pidFile);
  EXPECT_TRUE(test::endedWithin(pid, 0ms)) << pid;
}

TEST_F(NativeGPULauncher, CancellingTheRunKillsTheProgram) {
  const std::string pidFile = scratch_.file("pid.txt");
  test::ScopedEnv steer("VELTO_FAKE_GPU", "#fake:pid=" + pidFile + "\n#fake:sleep=forever");
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([&, cancel = cancel] {
    test::eventually([&] { return test::readPid(pidFile) > 0; });
    cancel();
  });
  const auto r = runNativeGPU(ctx, kLimit);
  canceller.join();
  EXPECT_EQ(r.error().text(), std::string("native GPU benchmark timed out"));
  const long pid = test::readPid(pidFile);
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(test::endedWithin(pid, 0ms)) << pid;
}

TEST_F(NativeGPULauncher, AnEndedContextStartsNothing) {
  const std::string pidFile = scratch_.file("pid.txt");
  test::ScopedEnv steer("VELTO_FAKE_GPU", "#fake:pid=" + pidFile + "\n#fake:say=" + kGoodLine);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  EXPECT_EQ(runNativeGPU(ctx, kLimit).error().text(), std::string("native GPU benchmark timed out"));
  EXPECT_EQ(test::readPid(pidFile), 0);
}

TEST_F(NativeGPULauncher, AnUnusableTemporaryFolderIsTheFileSystemsError) {
  const std::string missing = temp_.file("no-such-folder");
  test::ScopedEnv tmpdir("TMPDIR", missing);
  test::ScopedEnv tmp("TMP", missing);
  test::ScopedEnv temp("TEMP", missing);
  const auto r = launch(std::string("#fake:say=") + kGoodLine);
  ASSERT_TRUE(r.error());
  // "open <folder>/velto-gpu-<32 hex digits>.exe: <reason>"
  const std::string& text = r.error().text();
  EXPECT_TRUE(startsWith(text, "open " + missing)) << text;
  const std::size_t name = text.find("velto-gpu-");
  ASSERT_NE(name, std::string::npos) << text;
  EXPECT_EQ(text.find(".exe: ", name), name + 10 + 32) << text;
}

#ifndef _WIN32
TEST_F(NativeGPULauncher, AWriteErrorIsReturnedAndTheFileRemoved) {
  // A file size limit below the image's size makes the write fail (EFBIG).
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto r = launch(std::string("#fake:say=") + kGoodLine);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(startsWith(r.error().text(), "write " + temp_.text() + "/velto-gpu-")) << r.error().text();
  EXPECT_NE(r.error().text().find(".exe: file too large"), std::string::npos) << r.error().text();
}
#endif

TEST_F(NativeGPULauncher, EveryRunGetsANewName) {
  // Two runs at once each write and remove a file of their own.
  test::ScopedEnv steer("VELTO_FAKE_GPU", std::string("#fake:sleep=300\n#fake:say=") + kGoodLine);
  Result<NativeGPUResult> a;
  std::thread other([&] { a = runNativeGPU(Context::background(), kLimit); });
  const auto b = runNativeGPU(Context::background(), kLimit);
  other.join();
  EXPECT_FALSE(a.error()) << a.error().text();
  EXPECT_FALSE(b.error()) << b.error().text();
}

TEST(NativeGPUDecode, ReadsTheLineByKey) {
  // Missing keys keep their zero values and extra keys are ignored.
  const auto r = decodeNativeGPUOutput(R"({"ok":true,"adapter":"A","future":[1,2],"raster":{"fps":61.5}})" "\r\n");
  ASSERT_FALSE(r.error()) << r.error().text();
  EXPECT_EQ(r.value().adapter, "A");
  EXPECT_DOUBLE_EQ(r.value().raster.fps, 61.5);
  EXPECT_EQ(r.value().raster.frames, 0);
  EXPECT_EQ(r.value().compute.gflops, 0);
  EXPECT_EQ(r.value().featureLevel, 0);
}

TEST(NativeGPUDecode, TheWholeOutputMustBeOneDocument) {
  const auto r = decodeNativeGPUOutput(std::string(kGoodLine) + "\r\n" + kGoodLine + "\r\n");
  ASSERT_TRUE(r.error());
  EXPECT_TRUE(startsWith(r.error().text(), "native GPU benchmark returned invalid data: ")) << r.error().text();
}

TEST(NativeGPUImage, IsTheBuiltProgramByteForByte) {
  const auto built = test::readFile(VELTO_GPU_PROGRAM);
  ASSERT_TRUE(built) << VELTO_GPU_PROGRAM;
  const std::string_view image = nativeGPUImage();
  ASSERT_FALSE(image.empty());
  EXPECT_TRUE(image == *built) << image.size() << " bytes embedded, " << built->size() << " built";
#ifdef _WIN32
  EXPECT_EQ(image.substr(0, 2), "MZ");
#else
  EXPECT_EQ(image.substr(0, 4), "\x7f" "ELF");
#endif
}

// --- The temporary-file layer under the launcher ---------------------------------

TEST(TempFile, CreationIsExclusive) {
  test::TempDir dir;
  const std::filesystem::path path = dir.path() / "velto-gpu-test.exe";
  auto first = platform::NewFile::create(path);
  ASSERT_FALSE(first.error()) << first.error().text();
  EXPECT_FALSE(first.value().write("abc"));
  EXPECT_FALSE(first.value().close());
  const auto second = platform::NewFile::create(path);
  ASSERT_TRUE(second.error());
  EXPECT_TRUE(startsWith(second.error().text(), "open " + dir.file("velto-gpu-test.exe") + ": ")) << second.error().text();
  EXPECT_EQ(test::readFile(dir.file("velto-gpu-test.exe")), std::optional<std::string>("abc"));
  EXPECT_FALSE(platform::removeFile(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(platform::removeFile(path)) << "a file that is gone already is no error";
}

TEST(TempFile, APinnedFileMustHoldWhatWasWritten) {
  test::TempDir dir;
  const std::filesystem::path path = dir.path() / "image.exe";
  {
    auto f = platform::NewFile::create(path);
    ASSERT_FALSE(f.error()) << f.error().text();
    ASSERT_FALSE(f.value().write("the program"));
    ASSERT_FALSE(f.value().close());
  }
  EXPECT_FALSE(platform::PinnedFile::open(path, "the program").error());
  for (const char* other : {"the programme", "the progra", "THE PROGRAM", ""}) {
    EXPECT_EQ(platform::PinnedFile::open(path, other).error().text(),
              dir.file("image.exe") + " changed after it was written")
        << other;
  }
  auto pin = platform::PinnedFile::open(path, "the program");
  ASSERT_FALSE(pin.error());
#ifdef _WIN32
  // While pinned, the file can be neither rewritten nor replaced.
  EXPECT_FALSE(std::ofstream(path, std::ios::binary | std::ios::app).is_open()) << "opened for writing while pinned";
  std::error_code ec;
  std::filesystem::rename(path, dir.path() / "moved.exe", ec);
  EXPECT_TRUE(ec) << "renamed while pinned";
#endif
  pin.value() = {};
  EXPECT_FALSE(platform::removeFile(path));
}

}  // namespace
}  // namespace velto
