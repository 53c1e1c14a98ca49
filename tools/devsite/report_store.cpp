#include "devsite/report_store.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/file_bytes.h"
#include "base/json_value.h"
#include "base/random.h"
#include "base/utf8.h"
#include "platform/clock.h"

namespace velto::devsite {
namespace {

Result<std::string> randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (!strongRandomBytes(raw.data(), raw.size())) return Error("no strong random source");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes to a temporary name first, so a reader never sees half a file.
Error writeWhole(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::path temp = path;
  temp += ".part";
  if (Error e = writeFileBytes(temp, bytes)) return e;
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return Error("rename " + pathToUtf8(temp) + ": " + ec.message());
  return {};
}

}  // namespace

std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

ReportStore::ReportStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

Error ReportStore::prepare() const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return Error("data folder " + pathToUtf8(dir_) + ": " + ec.message());
  return {};
}

bool ReportStore::validId(const std::string& text) {
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<StoredReport> ReportStore::save(const std::string& kind, const std::string& json) {
  Result<std::string> id = randomHex(8);
  Result<std::string> key = randomHex(16);
  if (id.error()) return id.error();
  if (key.error()) return key.error();
  StoredReport r;
  r.id = id.value();
  r.kind = kind;
  r.accessKey = key.value();
  r.receivedAt = now();
  r.json = json;

  JsonValue meta = jsonObject();
  meta["id"] = r.id;
  meta["kind"] = r.kind;
  meta["accessKey"] = r.accessKey;
  meta["receivedAt"] = r.receivedAt;
  std::lock_guard lock(mu_);
  if (Error e = prepare()) return e;
  if (Error e = writeWhole(dir_ / (r.id + ".json"), json)) return e;
  if (Error e = writeWhole(dir_ / (r.id + ".meta.json"), encodeJsonValue(meta).value())) return e;
  StoredReport listed = r;
  listed.json.clear();
  received_.push_back(std::move(listed));
  return r;
}

std::vector<StoredReport> ReportStore::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::optional<StoredReport> ReportStore::load(const std::string& id) const {
  if (!validId(id)) return std::nullopt;
  std::lock_guard lock(mu_);
  const std::optional<std::string> json = readAll(dir_ / (id + ".json"));
  const std::optional<std::string> metaText = readAll(dir_ / (id + ".meta.json"));
  if (!json || !metaText) return std::nullopt;
  const Result<JsonValue> meta = parseJsonDocument(*metaText);
  if (meta.error() || !meta.value().is_object()) return std::nullopt;
  StoredReport r;
  r.id = id;
  r.kind = jsonText(meta.value().value("kind", JsonValue()));
  r.accessKey = jsonText(meta.value().value("accessKey", JsonValue()));
  r.receivedAt = jsonText(meta.value().value("receivedAt", JsonValue()));
  r.json = *json;
  return r;
}

}  // namespace velto::devsite
