// The instruction-set extensions this processor offers and this build may
// use, each asked of the processor once, for every path that picks its
// code at run time (the build itself targets base x86-64). The portable
// build (KEROVA_PORTABLE) uses none of them.
#pragma once

#include <cstdint>

enum class cpu_feature {
  sse2,
  ssse3,
  sse4_1,
  pclmul,
  aes,
  bmi2,
  sha,  // the SHA-256 instructions
  avx2,
  fma,
  avx512,  // F, VL, DQ and BW together: what the 512-bit paths use
  adx,     // the two-carry additions ADCX and ADOX
};

// Every feature's answer as bit (1 << feature), asked of the processor on
// each call (0 in the portable build); cpu_has keeps the first.
uint32_t cpu_features_detected();

// True when the processor has f and the build may use it; safe from static
// initialisers and from any thread.
inline bool cpu_has(cpu_feature f) {
  static const uint32_t mask = cpu_features_detected();
  return (mask >> static_cast<int>(f) & 1) != 0;
}
