// Modular exponentiation. Odd moduli (every RSA prime and modulus, every
// prime candidate) go through Montgomery multiplication with a 4-bit fixed
// window; even moduli take plain square-and-multiply with long division.
// Both give the exact value of base^exponent mod m.
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
#include <emmintrin.h>
#endif

#include "core/cpu_features.h"
#include "net/crypto/bignum_limbs.h"

namespace {

std::atomic<bool> force_portable{false};

#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)

// t[0, n) += a[0, n) x b for n a non-zero multiple of 4; returns the limb
// carried out. Two carry chains run side by side: ADCX adds each product's
// low half to the previous product's high half, ADOX adds the result to t.
// The loop counts with LEA and JRCXZ, which leave both flags alone.
// carry_in is added at t[0].
__attribute__((target("bmi2,adx"))) limb mul_add_quads_adx(limb* t, const limb* a, size_t n,
                                                           limb b, limb carry_in) {
  size_t quads = n / 4;
  limb carry;
  asm volatile(
      "mov %[carry_in], %%r10\n\t"
      "xor %%r8d, %%r8d\n\t"  // also clears CF and OF
      "1:\n\t"
      "mulx 0(%[a]), %%rax, %%r9\n\t"
      "adcx %%r10, %%rax\n\t"
      "adox 0(%[t]), %%rax\n\t"
      "mov %%rax, 0(%[t])\n\t"
      "mulx 8(%[a]), %%rax, %%r10\n\t"
      "adcx %%r9, %%rax\n\t"
      "adox 8(%[t]), %%rax\n\t"
      "mov %%rax, 8(%[t])\n\t"
      "mulx 16(%[a]), %%rax, %%r9\n\t"
      "adcx %%r10, %%rax\n\t"
      "adox 16(%[t]), %%rax\n\t"
      "mov %%rax, 16(%[t])\n\t"
      "mulx 24(%[a]), %%rax, %%r10\n\t"
      "adcx %%r9, %%rax\n\t"
      "adox 24(%[t]), %%rax\n\t"
      "mov %%rax, 24(%[t])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[t]), %[t]\n\t"
      "lea -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "adcx %%r8, %%r10\n\t"
      "adox %%r8, %%r10\n\t"
      "mov %%r10, %[carry]\n\t"
      : [a] "+r"(a), [t] "+r"(t), "+c"(quads), [carry] "=r"(carry)
      : "d"(b), [carry_in] "r"(carry_in)
      : "rax", "r8", "r9", "r10", "cc", "memory");
  return carry;
}

// The same rows unrolled whole, one function per length up to 32 limbs
// (2048-bit moduli): no loop and no counter. Steps alternate the register
// that carries the high half into the next step.
#define KEROVA_STEP_EVEN(k)               \
  "mulx 8*" #k "(%[a]), %%rax, %%r9\n\t" \
  "adcx %%r10, %%rax\n\t"                \
  "adox 8*" #k "(%[t]), %%rax\n\t"       \
  "mov %%rax, 8*" #k "(%[t])\n\t"
#define KEROVA_STEP_ODD(k)                 \
  "mulx 8*" #k "(%[a]), %%rax, %%r10\n\t" \
  "adcx %%r9, %%rax\n\t"                  \
  "adox 8*" #k "(%[t]), %%rax\n\t"        \
  "mov %%rax, 8*" #k "(%[t])\n\t"

#define KEROVA_ROW_1 KEROVA_STEP_EVEN(0)
#define KEROVA_ROW_2 KEROVA_ROW_1 KEROVA_STEP_ODD(1)
#define KEROVA_ROW_3 KEROVA_ROW_2 KEROVA_STEP_EVEN(2)
#define KEROVA_ROW_4 KEROVA_ROW_3 KEROVA_STEP_ODD(3)
#define KEROVA_ROW_5 KEROVA_ROW_4 KEROVA_STEP_EVEN(4)
#define KEROVA_ROW_6 KEROVA_ROW_5 KEROVA_STEP_ODD(5)
#define KEROVA_ROW_7 KEROVA_ROW_6 KEROVA_STEP_EVEN(6)
#define KEROVA_ROW_8 KEROVA_ROW_7 KEROVA_STEP_ODD(7)
#define KEROVA_ROW_9 KEROVA_ROW_8 KEROVA_STEP_EVEN(8)
#define KEROVA_ROW_10 KEROVA_ROW_9 KEROVA_STEP_ODD(9)
#define KEROVA_ROW_11 KEROVA_ROW_10 KEROVA_STEP_EVEN(10)
#define KEROVA_ROW_12 KEROVA_ROW_11 KEROVA_STEP_ODD(11)
#define KEROVA_ROW_13 KEROVA_ROW_12 KEROVA_STEP_EVEN(12)
#define KEROVA_ROW_14 KEROVA_ROW_13 KEROVA_STEP_ODD(13)
#define KEROVA_ROW_15 KEROVA_ROW_14 KEROVA_STEP_EVEN(14)
#define KEROVA_ROW_16 KEROVA_ROW_15 KEROVA_STEP_ODD(15)
#define KEROVA_ROW_17 KEROVA_ROW_16 KEROVA_STEP_EVEN(16)
#define KEROVA_ROW_18 KEROVA_ROW_17 KEROVA_STEP_ODD(17)
#define KEROVA_ROW_19 KEROVA_ROW_18 KEROVA_STEP_EVEN(18)
#define KEROVA_ROW_20 KEROVA_ROW_19 KEROVA_STEP_ODD(19)
#define KEROVA_ROW_21 KEROVA_ROW_20 KEROVA_STEP_EVEN(20)
#define KEROVA_ROW_22 KEROVA_ROW_21 KEROVA_STEP_ODD(21)
#define KEROVA_ROW_23 KEROVA_ROW_22 KEROVA_STEP_EVEN(22)
#define KEROVA_ROW_24 KEROVA_ROW_23 KEROVA_STEP_ODD(23)
#define KEROVA_ROW_25 KEROVA_ROW_24 KEROVA_STEP_EVEN(24)
#define KEROVA_ROW_26 KEROVA_ROW_25 KEROVA_STEP_ODD(25)
#define KEROVA_ROW_27 KEROVA_ROW_26 KEROVA_STEP_EVEN(26)
#define KEROVA_ROW_28 KEROVA_ROW_27 KEROVA_STEP_ODD(27)
#define KEROVA_ROW_29 KEROVA_ROW_28 KEROVA_STEP_EVEN(28)
#define KEROVA_ROW_30 KEROVA_ROW_29 KEROVA_STEP_ODD(29)
#define KEROVA_ROW_31 KEROVA_ROW_30 KEROVA_STEP_EVEN(30)
#define KEROVA_ROW_32 KEROVA_ROW_31 KEROVA_STEP_ODD(31)

#define KEROVA_ROW_FUNCTION(length, last)                                                   \
  __attribute__((target("bmi2,adx"))) limb mul_add_row_##length(limb* t, const limb* a,    \
                                                                limb b) {                  \
    limb carry;                                                                            \
    asm volatile("xor %%r10d, %%r10d\n\t"                                                  \
                 "xor %%r8d, %%r8d\n\t" KEROVA_ROW_##length "adcx %%r8, %%" last "\n\t"   \
                 "adox %%r8, %%" last "\n\t"                                               \
                 "mov %%" last ", %[carry]\n\t"                                            \
                 : [carry] "=r"(carry)                                                     \
                 : [a] "r"(a), [t] "r"(t), "d"(b)                                          \
                 : "rax", "r8", "r9", "r10", "cc", "memory");                              \
    return carry;                                                                          \
  }

KEROVA_ROW_FUNCTION(1, "r9")
KEROVA_ROW_FUNCTION(2, "r10")
KEROVA_ROW_FUNCTION(3, "r9")
KEROVA_ROW_FUNCTION(4, "r10")
KEROVA_ROW_FUNCTION(5, "r9")
KEROVA_ROW_FUNCTION(6, "r10")
KEROVA_ROW_FUNCTION(7, "r9")
KEROVA_ROW_FUNCTION(8, "r10")
KEROVA_ROW_FUNCTION(9, "r9")
KEROVA_ROW_FUNCTION(10, "r10")
KEROVA_ROW_FUNCTION(11, "r9")
KEROVA_ROW_FUNCTION(12, "r10")
KEROVA_ROW_FUNCTION(13, "r9")
KEROVA_ROW_FUNCTION(14, "r10")
KEROVA_ROW_FUNCTION(15, "r9")
KEROVA_ROW_FUNCTION(16, "r10")
KEROVA_ROW_FUNCTION(17, "r9")
KEROVA_ROW_FUNCTION(18, "r10")
KEROVA_ROW_FUNCTION(19, "r9")
KEROVA_ROW_FUNCTION(20, "r10")
KEROVA_ROW_FUNCTION(21, "r9")
KEROVA_ROW_FUNCTION(22, "r10")
KEROVA_ROW_FUNCTION(23, "r9")
KEROVA_ROW_FUNCTION(24, "r10")
KEROVA_ROW_FUNCTION(25, "r9")
KEROVA_ROW_FUNCTION(26, "r10")
KEROVA_ROW_FUNCTION(27, "r9")
KEROVA_ROW_FUNCTION(28, "r10")
KEROVA_ROW_FUNCTION(29, "r9")
KEROVA_ROW_FUNCTION(30, "r10")
KEROVA_ROW_FUNCTION(31, "r9")
KEROVA_ROW_FUNCTION(32, "r10")

#undef KEROVA_ROW_FUNCTION
#undef KEROVA_STEP_EVEN
#undef KEROVA_STEP_ODD
#undef KEROVA_ROW_1
#undef KEROVA_ROW_2
#undef KEROVA_ROW_3
#undef KEROVA_ROW_4
#undef KEROVA_ROW_5
#undef KEROVA_ROW_6
#undef KEROVA_ROW_7
#undef KEROVA_ROW_8
#undef KEROVA_ROW_9
#undef KEROVA_ROW_10
#undef KEROVA_ROW_11
#undef KEROVA_ROW_12
#undef KEROVA_ROW_13
#undef KEROVA_ROW_14
#undef KEROVA_ROW_15
#undef KEROVA_ROW_16
#undef KEROVA_ROW_17
#undef KEROVA_ROW_18
#undef KEROVA_ROW_19
#undef KEROVA_ROW_20
#undef KEROVA_ROW_21
#undef KEROVA_ROW_22
#undef KEROVA_ROW_23
#undef KEROVA_ROW_24
#undef KEROVA_ROW_25
#undef KEROVA_ROW_26
#undef KEROVA_ROW_27
#undef KEROVA_ROW_28
#undef KEROVA_ROW_29
#undef KEROVA_ROW_30
#undef KEROVA_ROW_31
#undef KEROVA_ROW_32

using row_function = limb (*)(limb*, const limb*, limb);
constexpr row_function rows_by_length[33] = {
    nullptr,
    mul_add_row_1, mul_add_row_2, mul_add_row_3, mul_add_row_4, mul_add_row_5, mul_add_row_6, mul_add_row_7, mul_add_row_8, mul_add_row_9, mul_add_row_10, mul_add_row_11, mul_add_row_12, mul_add_row_13, mul_add_row_14, mul_add_row_15, mul_add_row_16, mul_add_row_17, mul_add_row_18, mul_add_row_19, mul_add_row_20, mul_add_row_21, mul_add_row_22, mul_add_row_23, mul_add_row_24, mul_add_row_25, mul_add_row_26, mul_add_row_27, mul_add_row_28, mul_add_row_29, mul_add_row_30, mul_add_row_31, mul_add_row_32};


// t[0, n) += a[0, n) x b for any n; the first n mod 4 limbs in plain code.
inline limb mul_add_row_adx(limb* t, const limb* a, size_t n, limb b) {
  if (n <= 32) return rows_by_length[n](t, a, b);
  const size_t k = n % 4;
  limb carry = 0;
  for (size_t j = 0; j < k; ++j) {
    limb2 s = limb2(a[j]) * b + t[j] + carry;
    t[j] = limb(s);
    carry = limb(s >> 64);
  }
  return n > k ? mul_add_quads_adx(t + k, a + k, n - k, b, carry) : carry;
}

bool row_path_available() {
  static const bool has = cpu_has(cpu_feature::bmi2) && cpu_has(cpu_feature::adx);
  return has;
}

// Zeroes n limbs with 16-byte stores: an inlined memset of these sizes
// becomes REP STOS, whose start-up costs more than the whole store here.
inline void zero_limbs(limb* p, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  size_t j = 0;
  for (; j + 2 <= n; j += 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + j), zero);
  if (j < n) p[j] = 0;
}

// Montgomery product by rows (the full product, then n reduction rows):
// r = a b / 2^(64 n) mod m for a, b < m; r may alias a or b. Row is one of
// the unrolled rows (N limbs) or, with N = 0, the general one.
template <size_t N, limb (*Row)(limb*, const limb*, limb)>
void montgomery_multiply_rows_n(limb* r, const limb* a, const limb* b, const limb* m,
                                limb m_inverse, size_t n_runtime) {
  const size_t n = N ? N : n_runtime;
  limb t[2 * LIMBS_MAX + 1];
  zero_limbs(t, n);
  auto row = [&](limb* at, const limb* x, limb y) {
    if constexpr (N != 0) return Row(at, x, y);
    return mul_add_row_adx(at, x, n, y);
  };
#pragma GCC unroll 32
  for (size_t i = 0; i < n; ++i) t[i + n] = row(t + i, a, b[i]);
  limb extra = 0;
#pragma GCC unroll 32
  for (size_t i = 0; i < n; ++i) {
    const limb q = t[i] * m_inverse;
    limb c = row(t + i, m, q);
    limb2 u = limb2(t[i + n]) + c + extra;
    t[i + n] = limb(u);
    extra = limb(u >> 64);
  }
  const limb* hi = t + n;
  if (extra != 0 || limbs_compare(hi, limbs_trim(hi, n), m, n) >= 0) {
    limbs_subtract(r, hi, n, m, n);
  } else {
    std::memcpy(r, hi, n * sizeof(limb));
  }
}

limb no_row(limb*, const limb*, limb) { return 0; }

// A square: each cross product once (rows of falling length), doubled,
// plus the squares on the diagonal, then the reduction rows. Below 8
// limbs the short rows cost more than they save: the full product is faster.
template <size_t N, limb (*Row)(limb*, const limb*, limb)>
void montgomery_square_rows_n(limb* r, const limb* a, const limb* m, limb m_inverse,
                              size_t n_runtime) {
  const size_t n = N ? N : n_runtime;
  if (n < 8 || n > 32) {
    montgomery_multiply_rows_n<N, Row>(r, a, a, m, m_inverse, n);
    return;
  }
  limb t[2 * LIMBS_MAX + 1];
  zero_limbs(t, 2 * n);
#pragma GCC unroll 32
  for (size_t i = 0; i + 1 < n; ++i)
    t[i + n] = rows_by_length[n - 1 - i](t + 2 * i + 1, a + i + 1, a[i]);
#pragma GCC unroll 64
  for (size_t j = 2 * n - 1; j > 0; --j) t[j] = (t[j] << 1) | (t[j - 1] >> 63);
  t[0] <<= 1;
  limb carry = 0;
#pragma GCC unroll 32
  for (size_t i = 0; i < n; ++i) {
    limb2 sq = limb2(a[i]) * a[i];
    limb2 s = limb2(t[2 * i]) + limb(sq) + carry;
    t[2 * i] = limb(s);
    s = limb2(t[2 * i + 1]) + limb(sq >> 64) + limb(s >> 64);
    t[2 * i + 1] = limb(s);
    carry = limb(s >> 64);
  }
  limb extra = 0;
#pragma GCC unroll 32
  for (size_t i = 0; i < n; ++i) {
    const limb q = t[i] * m_inverse;
    limb c = N != 0 ? Row(t + i, m, q) : mul_add_row_adx(t + i, m, n, q);
    limb2 u = limb2(t[i + n]) + c + extra;
    t[i + n] = limb(u);
    extra = limb(u >> 64);
  }
  const limb* hi = t + n;
  if (extra != 0 || limbs_compare(hi, limbs_trim(hi, n), m, n) >= 0) {
    limbs_subtract(r, hi, n, m, n);
  } else {
    std::memcpy(r, hi, n * sizeof(limb));
  }
}


#endif  // the row path

// r = a b / 2^(64 n) mod m for a, b < m of n limbs; r may alias a or b.
// Operand-scanning form: one row of a x b[i], then one reduction step that
// clears the low limb.
template <size_t N>
void montgomery_multiply_n(limb* r, const limb* a, const limb* b, const limb* m, limb m_inverse,
                           size_t n_runtime) {
  const size_t n = N ? N : n_runtime;
  limb t[LIMBS_MAX + 2];
  for (size_t j = 0; j < n + 2; ++j) t[j] = 0;
  for (size_t i = 0; i < n; ++i) {
    limb carry = 0;
    const limb bi = b[i];
    for (size_t j = 0; j < n; ++j) {
      limb2 s = limb2(a[j]) * bi + t[j] + carry;
      t[j] = limb(s);
      carry = limb(s >> 64);
    }
    limb2 s = limb2(t[n]) + carry;
    t[n] = limb(s);
    t[n + 1] = limb(s >> 64);

    const limb q = t[0] * m_inverse;
    limb2 u = limb2(q) * m[0] + t[0];
    carry = limb(u >> 64);
    for (size_t j = 1; j < n; ++j) {
      u = limb2(q) * m[j] + t[j] + carry;
      t[j - 1] = limb(u);
      carry = limb(u >> 64);
    }
    u = limb2(t[n]) + carry;
    t[n - 1] = limb(u);
    t[n] = t[n + 1] + limb(u >> 64);
  }
  // t < 2m: one subtraction at most.
  if (t[n] != 0 || limbs_compare(t, limbs_trim(t, n), m, n) >= 0) {
    limbs_subtract(r, t, n, m, n);
  } else {
    for (size_t j = 0; j < n; ++j) r[j] = t[j];
  }
}

// r = a^2 / 2^(64 n) mod m: the square with each cross product computed
// once and doubled, then n reduction steps on the double-length value.
template <size_t N>
void montgomery_square_n(limb* r, const limb* a, const limb* m, limb m_inverse, size_t n_runtime) {
  const size_t n = N ? N : n_runtime;
  limb t[2 * LIMBS_MAX + 1];
  for (size_t j = 0; j < 2 * n + 1; ++j) t[j] = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    limb carry = 0;
    const limb ai = a[i];
    for (size_t j = i + 1; j < n; ++j) {
      limb2 s = limb2(ai) * a[j] + t[i + j] + carry;
      t[i + j] = limb(s);
      carry = limb(s >> 64);
    }
    t[i + n] = carry;
  }
  t[2 * n - 1] = 0;
  for (size_t j = 2 * n - 1; j > 0; --j) t[j] = (t[j] << 1) | (t[j - 1] >> 63);
  t[0] <<= 1;
  limb carry = 0;
  for (size_t i = 0; i < n; ++i) {
    limb2 sq = limb2(a[i]) * a[i];
    limb2 s = limb2(t[2 * i]) + limb(sq) + carry;
    t[2 * i] = limb(s);
    s = limb2(t[2 * i + 1]) + limb(sq >> 64) + limb(s >> 64);
    t[2 * i + 1] = limb(s);
    carry = limb(s >> 64);
  }
  // The square is below 2^(128 n): no carry leaves the top.
  limb extra = 0;
  for (size_t i = 0; i < n; ++i) {
    const limb q = t[i] * m_inverse;
    limb c = 0;
    for (size_t j = 0; j < n; ++j) {
      limb2 u = limb2(q) * m[j] + t[i + j] + c;
      t[i + j] = limb(u);
      c = limb(u >> 64);
    }
    limb2 u = limb2(t[i + n]) + c + extra;
    t[i + n] = limb(u);
    extra = limb(u >> 64);
  }
  const limb* hi = t + n;
  if (extra != 0 || limbs_compare(hi, limbs_trim(hi, n), m, n) >= 0) {
    limbs_subtract(r, hi, n, m, n);
  } else {
    for (size_t j = 0; j < n; ++j) r[j] = hi[j];
  }
}

using montgomery_function = void (*)(limb*, const limb*, const limb*, const limb*, limb, size_t);
using montgomery_square_function = void (*)(limb*, const limb*, const limb*, limb, size_t);

// Fixed sizes up to 2048-bit moduli let the compiler unroll the rows;
// larger moduli take the general loop.
constexpr size_t FIXED_LIMBS = 32;

template <size_t... I>
constexpr std::array<montgomery_function, sizeof...(I)> make_montgomery_table(
    std::index_sequence<I...>) {
  return {&montgomery_multiply_n<I>...};
}

template <size_t... I>
constexpr std::array<montgomery_square_function, sizeof...(I)> make_square_table(
    std::index_sequence<I...>) {
  return {&montgomery_square_n<I>...};
}

constexpr auto montgomery_table =
    make_montgomery_table(std::make_index_sequence<FIXED_LIMBS + 1>());
constexpr auto square_table = make_square_table(std::make_index_sequence<FIXED_LIMBS + 1>());

struct montgomery {
  const limb* m;
  size_t n;
  limb m_inverse;  // -m^-1 mod 2^64
  montgomery_function multiply;
  montgomery_square_function square;
};

limb negative_inverse(limb m0) {
  limb x = m0;  // correct to 3 bits for odd m0; each step doubles that
  for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
  return ~x + 1;
}

montgomery make_montgomery(const limb* m, size_t n) {
#if defined(__x86_64__) && !defined(KEROVA_PORTABLE)
  if (n >= 4 && row_path_available() && !force_portable.load(std::memory_order_relaxed)) {
    const limb inv = negative_inverse(m[0]);
#define KEROVA_ROWS(N, ROW) \
  montgomery{m, n, inv, montgomery_multiply_rows_n<N, ROW>, montgomery_square_rows_n<N, ROW>}
    switch (n) {
      case 8: return KEROVA_ROWS(8, mul_add_row_8);
      case 12: return KEROVA_ROWS(12, mul_add_row_12);
      case 16: return KEROVA_ROWS(16, mul_add_row_16);
      case 24: return KEROVA_ROWS(24, mul_add_row_24);
      case 32: return KEROVA_ROWS(32, mul_add_row_32);
      default: return KEROVA_ROWS(0, no_row);
    }
#undef KEROVA_ROWS
  }
#endif
  // Entry 0 is the general loop (its size comes at run time).
  size_t k = n <= FIXED_LIMBS ? n : 0;
  return {m, n, negative_inverse(m[0]), montgomery_table[k], square_table[k]};
}

inline void montgomery_multiply(limb* r, const limb* a, const limb* b, const montgomery& mt) {
  mt.multiply(r, a, b, mt.m, mt.m_inverse, mt.n);
}

inline void montgomery_square(limb* r, const limb* a, const montgomery& mt) {
  mt.square(r, a, mt.m, mt.m_inverse, mt.n);
}

void pad_limbs(const limb_number& a, limb* out, size_t n) {
  std::memcpy(out, a.w, a.size * sizeof(limb));
  std::memset(out + a.size, 0, (n - a.size) * sizeof(limb));
}

void mod_exp_montgomery(const limb_number& base, const limb_number& exponent, const limb_number& m,
                        limb_number& out) {
  const size_t n = m.size;
  const montgomery mt = make_montgomery(m.w, n);

  // R^2 mod m, R = 2^(64 n).
  limb r_squared[LIMBS_MAX];
  {
    limb big[2 * LIMBS_MAX + 1];  // only the 2n + 1 limbs in use are cleared
    std::memset(big, 0, (2 * n + 1) * sizeof(limb));
    big[2 * n] = 1;
    limbs_divide(nullptr, r_squared, big, 2 * n + 1, m.w, n);
  }
  // Sliding window over the exponent: table[k] = base^(2k + 1). Short
  // exponents (the public 65537) take narrow windows and a small table.
  auto bit = [&](size_t i) { return (exponent.w[i / 64] >> (i % 64)) & 1; };
  const size_t bits =
      64 * (exponent.size - 1) + size_t(64 - __builtin_clzll(exponent.w[exponent.size - 1]));
  constexpr size_t MAX_WINDOW = 5;
  const size_t window = bits > 512 ? 5 : bits > 128 ? 4 : bits > 24 ? 3 : 1;
  limb table[1 << (MAX_WINDOW - 1)][LIMBS_MAX];
  limb b[LIMBS_MAX], b2[LIMBS_MAX];
  pad_limbs(base, b, n);
  montgomery_multiply(table[0], b, r_squared, mt);
  if (window > 1) {
    montgomery_square(b2, table[0], mt);
    for (size_t k = 1; k < (size_t(1) << (window - 1)); ++k)
      montgomery_multiply(table[k], table[k - 1], b2, mt);
  }

  limb acc[LIMBS_MAX];
  bool started = false;
  for (size_t i = bits; i-- > 0;) {
    if (!bit(i)) {
      montgomery_square(acc, acc, mt);  // the top bit is set, so acc is started here
      continue;
    }
    size_t low = i >= window - 1 ? i - (window - 1) : 0;
    while (!bit(low)) ++low;  // the window ends on a set bit
    size_t value = 0;
    for (size_t k = i + 1; k-- > low;) value = (value << 1) | bit(k);
    if (started) {
      for (size_t k = low; k <= i; ++k) montgomery_square(acc, acc, mt);
      montgomery_multiply(acc, acc, table[value >> 1], mt);
    } else {
      std::memcpy(acc, table[value >> 1], n * sizeof(limb));
      started = true;
    }
    i = low;
  }
  limb one[LIMBS_MAX];
  std::memset(one, 0, n * sizeof(limb));
  one[0] = 1;
  montgomery_multiply(acc, acc, one, mt);
  std::memcpy(out.w, acc, n * sizeof(limb));
  out.size = limbs_trim(out.w, n);
}

void multiply_mod(const limb_number& a, const limb_number& b, const limb_number& m,
                  limb_number& out) {
  limb_number p;
  limbs_multiply(p.w, a.w, a.size, b.w, b.size);
  p.size = limbs_trim(p.w, a.size + b.size);
  limbs_mod(p, m, out);
}

void mod_exp_plain(const limb_number& base, const limb_number& exponent, const limb_number& m,
                   limb_number& out) {
  limb_number acc;
  acc.size = 1;
  acc.w[0] = 1;
  for (size_t i = exponent.size; i-- > 0;) {
    for (int bit = 63; bit >= 0; --bit) {
      multiply_mod(acc, acc, m, acc);
      if ((exponent.w[i] >> bit) & 1) multiply_mod(acc, base, m, acc);
    }
  }
  out = acc;
}

}  // namespace

bool bignum_force_portable(bool on) { return force_portable.exchange(on); }

namespace {

// r = a x small mod m for a < m (n limbs) and small < 2^32.
void multiply_small_mod(limb* r, const limb* a, uint32_t small, const limb_number& m) {
  const size_t n = m.size;
  limb t[LIMBS_MAX + 1];
  limb carry = 0;
  for (size_t j = 0; j < n; ++j) {
    limb2 p = limb2(a[j]) * small + carry;
    t[j] = limb(p);
    carry = limb(p >> 64);
  }
  t[n] = carry;
  const limb top = m.w[n - 1];
  if ((top >> 63) == 0) {
    limbs_divide(nullptr, r, t, n + 1, m.w, n);
    return;
  }
  // A modulus with its top bit set (every prime candidate): the quotient,
  // below 2^32, is the top two limbs over the top limb or at most two more,
  // so one estimate, one row and an add-back or two do it.
  limb q = limb(((limb2(t[n]) << 64) | t[n - 1]) / top);
  limb mul_carry = 0, borrow = 0;
  for (size_t j = 0; j < n; ++j) {
    limb2 p = limb2(q) * m.w[j] + mul_carry;
    mul_carry = limb(p >> 64);
    const limb lo = limb(p), x = t[j];
    const limb d = x - lo;
    const limb out = (x < lo) | (d < borrow);
    t[j] = d - borrow;
    borrow = out;
  }
  limb high = t[n] - mul_carry - borrow;  // 0, or all ones while the estimate was too large
  while (high != 0) {
    limb c = 0;
    for (size_t j = 0; j < n; ++j) {
      limb2 u = limb2(t[j]) + m.w[j] + c;
      t[j] = limb(u);
      c = limb(u >> 64);
    }
    high += c;
  }
  std::memcpy(r, t, n * sizeof(limb));
}

}  // namespace

void limbs_mod_exp_small_base(uint32_t base, const limb_number& exponent, const limb_number& m,
                              limb_number& out) {
  if (m.size == 0 || m.size > LIMBS_MAX) bignum_fail("mod_exp modulus size");
  const bool tiny = m.size == 1 && m.w[0] <= base;
  if (exponent.size == 0 || tiny || (m.w[0] & 1) == 0 || base < 2) {
    limb_number b;
    b.size = base != 0 ? 1 : 0;
    b.w[0] = base;
    limbs_mod_exp(b, exponent, m, out);
    return;
  }
  // Left to right, one bit at a time: multiplying by the small base costs a
  // row and a one-limb division, far less than a window's multiplication.
  const size_t n = m.size;
  const montgomery mt = make_montgomery(m.w, n);
  limb acc[LIMBS_MAX];
  {
    limb big[LIMBS_MAX + 1];
    std::memset(big, 0, (n + 1) * sizeof(limb));
    big[n] = 1;
    limb r_mod[LIMBS_MAX];
    limbs_divide(nullptr, r_mod, big, n + 1, m.w, n);  // R mod m
    multiply_small_mod(acc, r_mod, base, m);            // base in Montgomery form
  }
  const size_t bits =
      64 * (exponent.size - 1) + size_t(64 - __builtin_clzll(exponent.w[exponent.size - 1]));
  for (size_t i = bits - 1; i-- > 0;) {
    montgomery_square(acc, acc, mt);
    if ((exponent.w[i / 64] >> (i % 64)) & 1) multiply_small_mod(acc, acc, base, m);
  }
  limb one[LIMBS_MAX];
  std::memset(one, 0, n * sizeof(limb));
  one[0] = 1;
  montgomery_multiply(acc, acc, one, mt);
  std::memcpy(out.w, acc, n * sizeof(limb));
  out.size = limbs_trim(out.w, n);
}

void limbs_mod_exp(const limb_number& base, const limb_number& exponent, const limb_number& m,
                   limb_number& out) {
  if (m.size == 0 || m.size > LIMBS_MAX) bignum_fail("mod_exp modulus size");
  if (m.size == 1 && m.w[0] == 1) {
    out.size = 0;
    return;
  }
  if (exponent.size == 0) {
    out.size = 1;
    out.w[0] = 1;
    return;
  }
  limb_number b;
  limbs_mod(base, m, b);
  if (m.w[0] & 1) {
    mod_exp_montgomery(b, exponent, m, out);
  } else {
    mod_exp_plain(b, exponent, m, out);
  }
}
