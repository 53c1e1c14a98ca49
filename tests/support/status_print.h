#pragma once
// The statuses as their words in test messages (gtest finds PrintTo by the type).

#include <ostream>

#include "core/status.h"

namespace velto {

inline void PrintTo(StageStatus s, std::ostream* os) { *os << statusWord(s); }
inline void PrintTo(RunStatus s, std::ostream* os) { *os << statusWord(s); }
inline void PrintTo(RepairStatus s, std::ostream* os) { *os << '"' << statusWord(s) << '"'; }

}  // namespace velto
