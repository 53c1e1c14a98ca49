#include "base/json_decode.h"

#include <gtest/gtest.h>

#include "core/records.h"

namespace velto {
namespace {

TEST(PostedBody, UnknownKeysIgnoredMissingKeysZero) {
  BrowserDisplay d;
  const Error e = decodeFirstValue(R"({"width":1920,"height":1080,"fps":59.9,"extra":{"x":1},"measured":true})", d);
  EXPECT_FALSE(e) << e.text();
  EXPECT_EQ(d.width, 1920);
  EXPECT_EQ(d.height, 1080);
  EXPECT_DOUBLE_EQ(d.fps, 59.9);
  EXPECT_TRUE(d.measured);
  EXPECT_EQ(d.colorDepth, 0);
  EXPECT_EQ(d.visibility, "");
}

TEST(PostedBody, WrongKindsAreErrors) {
  const char* bodies[] = {
      R"({"width":1920.5})",   // a fraction for an integer field
      R"({"width":1.0})",      // a float literal is not an integer either
      R"({"width":"1920"})",   // text for a number
      R"({"measured":1})",     // a number for a boolean
      R"({"visibility":2})",   // a number for a text
      R"([1,2])",              // not an object
      R"("text")",
      R"({"width":)",          // cut short
      R"()",
  };
  for (const char* body : bodies) {
    BrowserDisplay d;
    EXPECT_TRUE(decodeFirstValue(body, d)) << body;
  }
}

TEST(PostedBody, IntegerFieldsTakeOnlyWhatA64BitIntegerHolds) {
  struct Case {
    const char* value;
    bool fits;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"-1920", true, -1920},  // negative values are taken as they are
      {"0", true, 0},
      {"9223372036854775808", false, 0},   // INT64_MAX + 1
      {"-9223372036854775809", false, 0},  // INT64_MIN - 1
      {"18446744073709551615", false, 0},
      {"18446744073709551616", false, 0},
      {"1e30", false, 0},
      {"-1e30", false, 0},
  };
  for (const char* field : {"width", "height", "colorDepth"}) {
    for (const auto& c : cases) {
      const std::string body = std::string("{\"") + field + "\":" + c.value + "}";
      BrowserDisplay d;
      const Error e = decodeFirstValue(body, d);
      const std::int64_t got = std::string_view(field) == "width" ? d.width
                               : std::string_view(field) == "height" ? d.height
                                                                     : d.colorDepth;
      if (c.fits) {
        EXPECT_FALSE(e) << body << ": " << e.text();
        EXPECT_EQ(got, c.expected) << body;
      } else {
        ASSERT_TRUE(e) << body;
        EXPECT_TRUE(e.text().starts_with("json: cannot unmarshal number ")) << e.text();
        EXPECT_TRUE(e.text().ends_with(std::string(" into field \"") + field + "\" of type integer")) << e.text();
        EXPECT_EQ(got, 0) << body;
      }
    }
  }
}

TEST(PostedBody, OnlyTheFirstValueIsRead) {
  BrowserAudio a;
  EXPECT_FALSE(decodeFirstValue(R"({"heard":"both"} trailing garbage {)", a));
  EXPECT_EQ(a.heard, "both");
  BrowserAudio b;
  EXPECT_TRUE(decodeDocument(R"({"heard":"both"} x)", b));
}

TEST(FieldReader, MismatchLeavesFieldOthersStillFill) {
  BrowserDisplay d;
  d.width = 7;
  const Error e = decodeDocument(R"({"width":"wide","height":768,"refreshHz":null,"visibility":"visible"})", d);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("width"), std::string::npos) << e.text();
  EXPECT_EQ(d.width, 7);
  EXPECT_EQ(d.height, 768);
  EXPECT_EQ(d.visibility, "visible");
}

TEST(FieldReader, NullLeavesDefaultsAndInvalidUtf8Survives) {
  BrowserAudio a;
  a.device = "kept";
  EXPECT_FALSE(decodeDocument("{\"heard\":\"Realtek\xae\",\"device\":null}", a));
  EXPECT_EQ(a.heard, "Realtek\xef\xbf\xbd");
  EXPECT_EQ(a.device, "kept");
}

TEST(GenericJson, NumbersBecomeDoubles) {
  auto r = parseJsonDocument(R"({"cores":8,"ramGb":15.9,"list":[1]})", JsonNumbers::kDoubles);
  ASSERT_FALSE(r.error());
  EXPECT_TRUE(r.value()["cores"].is_number_float());
  EXPECT_TRUE(r.value()["list"][0].is_number_float());
  EXPECT_EQ(jsonText(r.value()["cores"]), "8");
  EXPECT_EQ(jsonText(r.value()["ramGb"]), "15.9");
  EXPECT_EQ(jsonText(JsonValue()), "");
  EXPECT_EQ(jsonText(JsonValue(true)), "true");
}

}  // namespace
}  // namespace velto
