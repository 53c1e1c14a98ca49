#include "core/build_facts.h"

#include <gtest/gtest.h>

#include "base/build_config.h"
#include "platform/code_signature.h"

namespace velto {
namespace {

BuildFacts releaseFacts() {
  BuildFacts f;
  f.version = "1.0.0";
  f.commit = "2cf7167f0a3c1d2b9e8a7f6e5d4c3b2a19081726";
  f.sourceDateEpoch = 1767225600;  // date -u -d @1767225600: Thu Jan 1 00:00:00 UTC 2026
  f.gpuSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  f.signature = "Signed by Velto Test Code Signing";
  return f;
}

TEST(BuildFacts, VersionTextOfARelease) {
  EXPECT_EQ(versionText(releaseFacts()),
            "VeltoPcRepair 1.0.0\n"
            "commit: 2cf7167f0a3c1d2b9e8a7f6e5d4c3b2a19081726\n"
            "built: 2026-01-01T00:00:00Z (SOURCE_DATE_EPOCH 1767225600)\n"
            "velto-gpu sha256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
            "signature: Signed by Velto Test Code Signing\n");
}

TEST(BuildFacts, ADevelopmentBuildSaysWhatItDidNotRecord) {
  BuildFacts f = releaseFacts();
  f.commit.clear();
  f.sourceDateEpoch = 0;
  f.signature = "Unsigned build";
  const std::string text = versionText(f);
  EXPECT_NE(text.find("\ncommit: not recorded (development build)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nbuilt: not recorded (development build)\n"), std::string::npos) << text;
  EXPECT_EQ(buildDate(f), "");
  const JsonValue j = buildFactsJson(f);
  EXPECT_TRUE(j["commit"].is_null());
  EXPECT_TRUE(j["builtAt"].is_null());
  EXPECT_EQ(j["signature"], "Unsigned build");
}

TEST(BuildFacts, ReportMapHasEveryFact) {
  EXPECT_EQ(buildFactsJson(releaseFacts()), JsonValue::parse(R"({
    "builtAt": "2026-01-01T00:00:00Z",
    "commit": "2cf7167f0a3c1d2b9e8a7f6e5d4c3b2a19081726",
    "gpuSha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    "signature": "Signed by Velto Test Code Signing",
    "version": "1.0.0"})"));
}

// The image's hash is SHA-256 of its bytes: FIPS 180-4's "abc" example.
TEST(BuildFacts, ThisBuildHashesTheImageAndKeepsTheSignature) {
  const BuildFacts f = thisBuild("abc", "Unsigned build");
  EXPECT_EQ(f.gpuSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(f.version, build::kVersion);
  EXPECT_EQ(f.signature, "Unsigned build");
}

TEST(CodeSignature, Texts) {
  using platform::SignatureStatus;
  const struct {
    platform::CodeSignature signature;
    const char* text;
  } cases[] = {
      {{SignatureStatus::kSigned, "Velto Software GmbH", ""}, "Signed by Velto Software GmbH"},
      {{SignatureStatus::kSigned, "", ""}, "Signed by an unnamed signer"},
      {{SignatureStatus::kUnsigned, "", ""}, "Unsigned build"},
      {{SignatureStatus::kInvalid, "Velto", "the file was changed after it was signed (0x80096010)"},
       "Signature not valid: the file was changed after it was signed (0x80096010)"},
      {{SignatureStatus::kUnchecked, "", "wintrust.dll could not be loaded"},
       "Signature not checked: wintrust.dll could not be loaded"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::signatureText(c.signature), c.text);
}

// The test program itself is never signed: the host build's stand-in says so, and
// under Wine so does WinVerifyTrust on the .exe.
TEST(CodeSignature, TheUnsignedTestProgramReadsAsUnsigned) {
  const platform::CodeSignature own = platform::ownCodeSignature();
  EXPECT_EQ(own.status, platform::SignatureStatus::kUnsigned) << own.reason;
  EXPECT_EQ(platform::signatureText(own), "Unsigned build");
}

}  // namespace
}  // namespace velto
