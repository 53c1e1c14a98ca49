#pragma once
// Compiler barriers for measured loops. A benchmark loop whose result nothing reads
// would be deleted by the optimiser; these make a value or a memory range look used
// to the compiler without emitting any instruction, so what runs is exactly the loop
// as written (no extra loads, stores or calls).

namespace velto {

/// Tells the compiler that `value` is read and may have been changed by code it
/// cannot see. It must therefore keep the value in a register and cannot fold, count
/// ahead or delete a loop that steps it. Emits no instruction.
template <class T>
inline void opaqueRegister(T& value) {
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("" : "+r"(value));
#else
  volatile T sink = value;
  value = sink;
#endif
}

/// Tells the compiler that the memory `p` points into is read here, so stores made
/// before this point must really be made. Emits no instruction.
inline void escapeMemory(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("" : : "r"(p) : "memory");
#else
  static const void* volatile sink;
  sink = p;
#endif
}

}  // namespace velto
