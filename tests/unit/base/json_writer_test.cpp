#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_value.h"

namespace velto {
namespace {

std::string number(double v) {
  std::string out;
  EXPECT_TRUE(appendJsonNumber(out, v));
  return out;
}

std::string jsonQuoted(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

TEST(JsonNumber, ShortestRoundTripPlainOrExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789, "123456789"},
      {-0.0, "0"},  // as ECMAScript prints it
      {0, "0"},
      {1.5e21, "1.5e+21"},
      {-2.25, "-2.25"},
      {0.5, "0.5"},
      {31.9, "31.9"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {2794.5, "2794.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.value), c.text) << c.text;
}

TEST(JsonNumber, NonFiniteFailsTheWholeDocument) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    JsonWriter w;
    w.beginObject();
    w.key("ok");
    w.integer(1);
    w.key("bad");
    w.number(bad);
    w.endObject();
    auto r = w.finish();
    EXPECT_TRUE(r.error());
    EXPECT_FALSE(r.hasValue()) << "no part of the document is handed out";
  }
}

TEST(JsonString, EscapesHtmlSeparatorsAndControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<img src=x>&", R"("\u003cimg src=x\u003e\u0026")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"°C ▤ ⚡", "\"°C ▤ ⚡\""},
      {"caf\xe9", "\"caf\xef\xbf\xbd\""},                          // a code-page byte
      {"\xc3", "\"\xef\xbf\xbd\""},                                // truncated sequence
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate: one U+FFFD per byte
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(jsonQuoted(c.in), c.out);
}

TEST(JsonString, OutputOfUtf16TextIsValidJson) {
  // sfc.exe writes UTF-16LE into a pipe: a NUL after every character.
  const std::string utf16("V\0e\0r\0i\0f\0y\0\xff\xfe", 14);
  const std::string text = jsonQuoted(utf16);
  auto parsed = parseJsonDocument(text);
  ASSERT_FALSE(parsed.error()) << parsed.error().text();
  EXPECT_EQ(parsed.value().get<std::string>(), std::string("V\0e\0r\0i\0f\0y\0\xef\xbf\xbd\xef\xbf\xbd", 18));
}

TEST(JsonWriter, IndentedFormMatchesReportFiles) {
  JsonWriter w(2);
  w.beginObject();
  w.key("a");
  w.integer(1);
  w.key("empty");
  w.beginArray();
  w.endArray();
  w.key("obj");
  w.beginObject();
  w.endObject();
  w.key("list");
  w.beginArray();
  w.boolean(true);
  w.null();
  w.endArray();
  w.endObject();
  EXPECT_EQ(w.finish().value(),
            "{\n  \"a\": 1,\n  \"empty\": [],\n  \"obj\": {},\n  \"list\": [\n    true,\n    null\n  ]\n}");
}

TEST(JsonValue, MapsAreWrittenInAscendingByteOrder) {
  JsonValue v = jsonObject();
  v["version"] = 1;
  v["tests"] = JsonValue::array({"cpu"});
  v["targeted"] = false;
  v["site"] = "https://x.example";
  v["agent"] = "velto-pc-benchmark";
  v["admin"] = true;
  v["B"] = 0;
  v["ab"] = 0;
  v["a"] = 0;
  v["\xc3\xa9"] = 0;  // é sorts after every ASCII key
  EXPECT_EQ(encodeJsonValue(v).value(),
            R"({"B":0,"a":0,"ab":0,"admin":true,"agent":"velto-pc-benchmark","site":"https://x.example",)"
            R"("targeted":false,"tests":["cpu"],"version":1,"é":0})");
}

}  // namespace
}  // namespace velto
