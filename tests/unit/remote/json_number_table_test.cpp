// Numbers as the agent writes them, against the text Node's String(n) gave for the
// same doubles (tests/fixtures/numbers/table.tsv, made by make_table.js there).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "base/json_writer.h"
#include "remote/agent_job.h"
#include "support/test_process.h"

namespace velto {
namespace {

struct Row {
  std::uint64_t bits = 0;
  std::string input;     // JSON number text, or how Node made the value
  std::string expected;  // String(n)
};

std::vector<Row> readTable() {
  std::vector<Row> rows;
  const auto text = test::readFile(std::string(VELTO_NUMBER_FIXTURES) + "/table.tsv");
  if (!text) return rows;
  std::size_t pos = 0;
  while (pos < text->size()) {
    std::size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) {
      ADD_FAILURE() << "malformed row: " << line;
      continue;
    }
    rows.push_back({std::stoull(line.substr(0, tab1), nullptr, 16), line.substr(tab1 + 1, tab2 - tab1 - 1),
                     line.substr(tab2 + 1)});
  }
  return rows;
}

TEST(EcmaScriptNumbers, WriterMatchesNodeForEveryDoubleOfTheTable) {
  const std::vector<Row> rows = readTable();
  ASSERT_GE(rows.size(), 300u) << "table.tsv not found under " << VELTO_NUMBER_FIXTURES;
  for (const Row& row : rows) {
    const double value = std::bit_cast<double>(row.bits);
    std::string text;
    ASSERT_TRUE(appendJsonNumber(text, value)) << row.input;
    EXPECT_EQ(text, row.expected) << row.input << " (bits " << std::hex << row.bits << ")";
  }
}

TEST(EcmaScriptNumbers, DecodedJsonNumbersReadAndPrintAsNodeDoes) {
  // Rows whose input is JSON text go through the decoder as a site's reply would,
  // then through the canonical job text and the generic writer.
  int decoded = 0;
  for (const Row& row : readTable()) {
    const auto parsed = parseJsonDocument("[" + row.input + "]", JsonNumbers::kDoubles);
    if (parsed.error()) continue;  // an expression such as 0.1+0.2, or a sample
    ++decoded;
    ASSERT_TRUE(parsed.value()[0].is_number()) << row.input;
    EXPECT_EQ(parsed.value()[0].get<double>(), std::bit_cast<double>(row.bits)) << row.input;
    EXPECT_EQ(stableJSON(parsed.value()), "[" + row.expected + "]") << row.input;
    EXPECT_EQ(encodeJsonValue(parsed.value()).value(), "[" + row.expected + "]") << row.input;
    const auto kept = parseJsonDocument(row.input, JsonNumbers::kKeep);  // integers stay integers here
    ASSERT_FALSE(kept.error()) << row.input;
    EXPECT_EQ(stableJSON(kept.value()), row.expected) << row.input;
  }
  EXPECT_GE(decoded, 60);
}

}  // namespace
}  // namespace velto
