#include "remote/agent_job.h"

#include <gtest/gtest.h>

#include "base/base64url.h"
#include "common/job_signer.h"
#include "remote/site_replies.h"
#include "support/test_process.h"

namespace velto {
namespace {

std::string hex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

JsonValue doubles(const char* text) { return parseJsonDocument(text, JsonNumbers::kDoubles).value(); }

TEST(StableJson, CanonicalText) {
  struct Case {
    const char* json;
    const char* canonical;
  };
  const Case cases[] = {
      {R"({"b":1,"a":[true,null,"x"]})", R"({"a":[true,null,"x"],"b":1})"},
      {R"({"ab":0,"a":0,"B":0})", R"({"B":0,"a":0,"ab":0})"},
      {R"({"t":"line\nand & <tag>"})", R"({"t":"line\nand \u0026 \u003ctag\u003e"})"},
      {R"(["\b\f\r\t\u0001\u001f\"\\"])", R"(["\b\f\r\t\u0001\u001f\"\\"])"},
      {R"(["\u2028\u2029é\ufffd"])", "[\"\\u2028\\u2029\xc3\xa9\xef\xbf\xbd\"]"},
      {"[1, 1.0, 1e0, 0.5, 1e-7, 1.5e21, 1e21, -2.25, 123456789, 1e-6]",
       "[1,1,1,0.5,1e-7,1.5e+21,1e+21,-2.25,123456789,0.000001]"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"null", "null"},
      {R"({ "nested" : { "z" : [ ], "y" : { } } })", R"({"nested":{"y":{},"z":[]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(stableJSON(doubles(c.json)), c.canonical) << c.json;
}

TEST(Ed25519, Rfc8032Section71Vectors) {
  struct Vector {
    const char* publicKey;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    const std::string key = hex(v.publicKey), msg = hex(v.message), sig = hex(v.signature);
    EXPECT_TRUE(ed25519Verify(key, sig, msg)) << v.publicKey;
    std::string flipped = sig;
    flipped[0] = static_cast<char>(flipped[0] ^ 1);
    EXPECT_FALSE(ed25519Verify(key, flipped, msg));
    EXPECT_FALSE(ed25519Verify(key, sig, msg + "x"));
  }
}

TEST(Ed25519, NonReducedScalarIsRefused) {
  // S + L (the group order) verifies in the group equation but is not canonical.
  const std::string key = hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  std::string sig = hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
                        "387b2eaeb4302aeeb00d291612bb0c00");
  const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(sig[32 + i]) + order[i] + carry;
    sig[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed25519Verify(key, sig, hex("72")));
}

class SignedJob : public ::testing::Test {
 protected:
  AgentJob signedJob(const char* paramsJson) {
    AgentJob job;
    job.id = "job-1";
    job.actionId = "dns_flush";
    job.nonce = "n-42";
    if (paramsJson) job.params = doubles(paramsJson);
    EXPECT_TRUE(devtools::signJob(job, devtools::testSigningSeed()));
    return job;
  }
};

TEST_F(SignedJob, VerifiesWithTheBuildKeyAndRefusesChanges) {
  const AgentJob job = signedJob(R"({"drive":"C:","n":1})");
  EXPECT_EQ(job.signature.size(), 86u);
  EXPECT_TRUE(verifyJob(job));
  auto changed = [&](auto change) {
    AgentJob j = job;
    change(j);
    return verifyJob(j);
  };
  EXPECT_FALSE(changed([](AgentJob& j) { j.id = "job-2"; }));
  EXPECT_FALSE(changed([](AgentJob& j) { j.actionId = "sfc_scan"; }));
  EXPECT_FALSE(changed([](AgentJob& j) { j.nonce = "n-43"; }));
  EXPECT_FALSE(changed([](AgentJob& j) { j.params["n"] = 2.0; }));
  EXPECT_FALSE(changed([](AgentJob& j) { j.params = JsonValue(); }));
  EXPECT_FALSE(changed([](AgentJob& j) { j.signature += "="; })) << "padding is refused";
  EXPECT_FALSE(changed([](AgentJob& j) { j.signature += "=="; }));
  EXPECT_FALSE(changed([](AgentJob& j) { j.signature.pop_back(); }));
  EXPECT_FALSE(changed([](AgentJob& j) { j.signature = ""; }));
  // Same values in another key order and spacing: the message is built from the decoded values.
  EXPECT_TRUE(changed([](AgentJob& j) { j.params = doubles(R"({ "n" : 1.0, "drive" : "C:" })"); }));
  EXPECT_FALSE(verifyJobWithKey(job, "short"));
  // Another valid key (RFC 8032 test 2) does not verify our signature.
  EXPECT_FALSE(verifyJobWithKey(job, base64UrlEncode(hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"))));
}

TEST_F(SignedJob, EmptyAndAbsentParamsSignTheSameMessage) {
  const AgentJob none = signedJob(nullptr);
  const AgentJob empty = signedJob("{}");
  EXPECT_EQ(canonicalJob(none), canonicalJob(empty));
  EXPECT_EQ(canonicalJob(none), "velto-pc-repair-job-v1\njob-1\ndns_flush\nn-42\n{}");
  AgentJob swapped = empty;
  swapped.signature = none.signature;
  EXPECT_TRUE(verifyJob(swapped));
}

TEST(AgentJobDecoding, ParamsMustBeAnObjectWhenPresent) {
  AgentJob job;
  EXPECT_FALSE(decodeInto(doubles(R"({"id":"1","actionId":"dns_flush","params":null,"nonce":"x","signature":"s"})"), job));
  EXPECT_TRUE(job.params.is_null());
  AgentJob bad;
  EXPECT_TRUE(decodeInto(doubles(R"({"id":"1","params":[1]})"), bad));
}

TEST(AgentJobDecoding, JobSignedByAnIndependentSignerVerifies) {
  // Signed by Node's crypto over params holding 123456789012345678901, -0, 1e21, 0.1
  // and others whose text only matches when both sides print numbers as ECMAScript
  // does (tests/fixtures/numbers/make_signed_job.js).
  const auto reply = test::readFile(std::string(VELTO_NUMBER_FIXTURES) + "/signed_job.json");
  ASSERT_TRUE(reply) << VELTO_NUMBER_FIXTURES;
  const auto fixture = parseJsonDocument(*reply);
  ASSERT_FALSE(fixture.error()) << fixture.error().text();
  const auto job = decodeJobReply(*reply);  // the site's {"job": ...}, read as the poll reads it
  ASSERT_FALSE(job.error()) << job.error().text();
  ASSERT_TRUE(job.value().has_value());
  EXPECT_EQ(canonicalJob(*job.value()), fixture.value()["message"].get<std::string>());
  EXPECT_TRUE(verifyJobWithKey(*job.value(), fixture.value()["publicKey"].get<std::string>()));
  EXPECT_TRUE(verifyJob(*job.value()));
  AgentJob changed = *job.value();
  changed.params["big"] = 123456789012345678902.0 * 10;  // another double
  EXPECT_FALSE(verifyJob(changed));
}

TEST(AgentJobDecoding, JobReplies) {
  struct Case {
    const char* body;
    bool error;
    bool job;
  };
  const Case cases[] = {
      {"null", false, false},
      {"{}", false, false},
      {R"({"job":null})", false, false},
      {R"({"job":{"id":"j","params":{"n":1}}} trailing)", false, true},
      {R"({"job":{"id":"j","params":[1]}})", true, false},
      {R"({"job":"text"})", true, false},
      {"[1]", true, false},
      {"", true, false},
      {R"({"job":{"id":)", true, false},
  };
  for (const auto& c : cases) {
    const auto r = decodeJobReply(c.body);
    EXPECT_EQ(static_cast<bool>(r.error()), c.error) << c.body;
    EXPECT_EQ(r.hasValue() && r.value().has_value(), c.job) << c.body;
  }
  EXPECT_EQ(decodeSessionToken(R"({"token":"t-1"} x)"), "t-1");
  EXPECT_EQ(decodeSessionToken(R"({"token":7})"), "");
  EXPECT_EQ(decodeSessionToken("not json"), "");
}

}  // namespace
}  // namespace velto
