#include "core/id_source.h"

#include <chrono>

#include "base/base64url.h"
#include "base/random.h"
#include "core/report.h"

namespace velto {

std::string newID() {
  char bytes[9];
  if (strongRandomBytes(bytes, sizeof bytes)) return base64UrlEncode(std::string_view(bytes, sizeof bytes));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::to_string(ns);
}

std::shared_ptr<const IdSource> randomIdSource() {
  class RandomIds final : public IdSource {
   public:
    std::string newId() const override { return newID(); }
  };
  static const auto ids = std::make_shared<const RandomIds>();
  return ids;
}

}  // namespace velto
