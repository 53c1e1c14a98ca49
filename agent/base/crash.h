#pragma once
// Describing a caught exception of any type, for "test crashed: ..." texts.

#include <string>

namespace velto {

/// The text of the exception being handled: what() for standard exceptions, the
/// value for strings and integers, "unknown exception" for anything else. Call only
/// inside a catch block.
std::string describeCurrentException();

}  // namespace velto
