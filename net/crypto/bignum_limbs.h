// Inside the big numbers: the arithmetic runs on 64-bit limbs (least
// significant first); the byte records are read and written only at the
// edges. Only the big-number files include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/crypto/bignum.h"

using limb = uint64_t;
using limb2 = unsigned __int128;

inline constexpr size_t LIMBS_MAX = BIGNUM_MAX_BYTES / 8;            // 128
inline constexpr size_t LIMBS_WIDE_MAX = BIGNUM_WIDE_MAX_BYTES / 8;  // 256
// Room for a double-width value and a few limbs of headroom (2^(2 x 64 n)
// for the Montgomery set-up needs 2n + 1 limbs).
inline constexpr size_t LIMBS_CAPACITY = LIMBS_WIDE_MAX + 4;

// Operands of at least this many limbs on both sides multiply by Karatsuba.
inline constexpr size_t KARATSUBA_LIMBS = 24;

// A value as limbs; `size` limbs in use, the top one non-zero (size 0 is zero).
struct limb_number {
  size_t size;
  limb w[LIMBS_CAPACITY];
};

// Stops the process: a broken invariant or a misuse by the caller.
[[noreturn]] void bignum_fail(const char* what);

// Checked on every record handed to an operation.
void check_bignum_count(const big_number& a);
void check_bignum_count(const big_number_wide& a);

void limbs_from_record(const big_number& a, limb_number& out);
void limbs_from_record(const big_number_wide& a, limb_number& out);
// -1 when the value needs more digit bytes than the record holds.
int limbs_to_record(const limb_number& a, big_number& out);
int limbs_to_record(const limb_number& a, big_number_wide& out);

size_t limbs_trim(const limb* a, size_t n);
// -1, 0 or 1 on trimmed operands.
int limbs_compare(const limb* a, size_t na, const limb* b, size_t nb);
// r = a + b, na >= nb, r has room for na limbs; returns the carry out.
limb limbs_add(limb* r, const limb* a, size_t na, const limb* b, size_t nb);
// r = a - b, na >= nb; returns the borrow out.
limb limbs_subtract(limb* r, const limb* a, size_t na, const limb* b, size_t nb);
// r = a x b into na + nb limbs; r must not overlap a or b.
void limbs_multiply(limb* r, const limb* a, size_t na, const limb* b, size_t nb);
// Quotient (na - nb + 1 limbs) and remainder (nb limbs) of a by b; either
// may be null. na >= nb >= 1, b[nb - 1] != 0, na <= LIMBS_CAPACITY - 1.
void limbs_divide(limb* q, limb* r, const limb* a, size_t na, const limb* b, size_t nb);

// Whole-number helpers on limb_number (outputs may alias inputs).
void limbs_mod(const limb_number& a, const limb_number& m, limb_number& out);
void limbs_mod_exp(const limb_number& base, const limb_number& exponent, const limb_number& m,
                   limb_number& out);
// The same for a base that is a u32.
void limbs_mod_exp_small_base(uint32_t base, const limb_number& exponent, const limb_number& m,
                              limb_number& out);
