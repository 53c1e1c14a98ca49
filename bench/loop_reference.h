#pragma once
// The reference of the cpu stage's figure: the same empty counted loop (an increment,
// a compare and a branch on a register counter behind an empty asm barrier) run bare
// on the calling thread, timed from its first iteration to its last.

#include <cstdint>

namespace velto::bench {

/// Runs `count` iterations of the bare loop and returns iterations per second.
double bareLoopRate(std::uint64_t count);

}  // namespace velto::bench
