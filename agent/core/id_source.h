#pragma once
// Where the App takes the identifier of each finished run's report from. A test gives
// a fixed one, so that a whole report can be compared with a stored document.

#include <memory>
#include <string>

namespace velto {

class IdSource {
 public:
  virtual ~IdSource() = default;
  /// A new report identifier (12 base64url characters in production).
  virtual std::string newId() const = 0;
};

/// newID(): 9 strong random bytes as base64url.
std::shared_ptr<const IdSource> randomIdSource();

}  // namespace velto
