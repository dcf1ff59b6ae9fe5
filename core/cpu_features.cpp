#include "core/cpu_features.h"

#include <cstdint>

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
#include <cpuid.h>
#endif

namespace {

constexpr uint32_t bit(cpu_feature f) { return uint32_t(1) << static_cast<int>(f); }

}  // namespace

uint32_t cpu_features_detected() {
#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
  __builtin_cpu_init();
  uint32_t mask = 0;
  auto add = [&](cpu_feature f, bool has) {
    if (has) mask |= bit(f);
  };
  add(cpu_feature::sse2, __builtin_cpu_supports("sse2"));
  add(cpu_feature::ssse3, __builtin_cpu_supports("ssse3"));
  add(cpu_feature::sse4_1, __builtin_cpu_supports("sse4.1"));
  add(cpu_feature::pclmul, __builtin_cpu_supports("pclmul"));
  add(cpu_feature::aes, __builtin_cpu_supports("aes"));
  add(cpu_feature::bmi2, __builtin_cpu_supports("bmi2"));
  add(cpu_feature::avx2, __builtin_cpu_supports("avx2"));
  add(cpu_feature::fma, __builtin_cpu_supports("fma"));
  add(cpu_feature::avx512,
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"));
  // Not every compiler knows "sha" as a feature name; leaf 7 says it directly.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool leaf7 = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
  add(cpu_feature::sha, leaf7 && (ebx >> 29 & 1));
  add(cpu_feature::adx, leaf7 && (ebx >> 19 & 1));
  return mask;
#else
  return 0;
#endif
}

