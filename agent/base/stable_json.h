#pragma once
// The canonical text of a JSON value: the same value always reads the same, however
// it was written. Signed repair jobs are checked over it, and the repair journal
// writes job parameters in it.

#include <string>

#include "base/json_value.h"

namespace velto {

/// The canonical text of a decoded JSON value: no white space, object keys in
/// ascending byte order, numbers in their shortest form (ECMAScript rules).
std::string stableJSON(const JsonValue& value);

}  // namespace velto
