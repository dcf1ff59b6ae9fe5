// Unsigned big numbers as little-endian byte records, the arithmetic RSA
// and the prime search are built on.
//
// A number is a byte count (0..1024, 0 being zero) and 1024 digit bytes,
// digit 0 least significant; bytes at and above the count are not part of
// the value. Every operation returns normalised numbers (no zero top digit).
// Outputs may be the same record as an input. Nothing allocates: numbers are
// plain records on the caller's stack. A count above the record's capacity
// in an argument is a programming error and stops the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr uint32_t BIGNUM_MAX_BYTES = 1024;
inline constexpr uint32_t BIGNUM_WIDE_MAX_BYTES = 2 * BIGNUM_MAX_BYTES;

struct big_number {
  uint32_t count;
  uint8_t digits[BIGNUM_MAX_BYTES];
};
static_assert(sizeof(big_number) == 1028);

// Double-width form: full products and dividends.
struct big_number_wide {
  uint32_t count;
  uint8_t digits[BIGNUM_WIDE_MAX_BYTES];
};
static_assert(sizeof(big_number_wide) == 2052);

void bignum_from_u32(uint32_t value, big_number& out);
// Value of a number of at most 4 digit bytes; more is a programming error.
uint32_t bignum_to_u32(const big_number& a);
// High zero bytes are dropped; more than 1024 bytes is a programming error.
void bignum_from_bytes(std::span<const uint8_t> bytes, big_number& out);
// Little-endian digits into a zeroed buffer; digits beyond its size are dropped.
void bignum_to_bytes_padded(const big_number& a, std::span<uint8_t> out);
// Hexadecimal digits, most significant first, with optional spaces around;
// the text ends at its end or at a zero byte. -1 when the value needs more
// than 1024 bytes, -2 on any other character.
int bignum_from_hex_text(std::string_view text, big_number& out);
void bignum_copy(const big_number& a, big_number& out);

// -1, 0 or 1.
int bignum_compare_bounded(const big_number& a, const big_number& b);
int bignum_compare_u32(const big_number& a, uint32_t value);
bool bignum_is_normalized(const big_number& a);
uint32_t bignum_bit_length(const big_number& a);

// -1 when the sum needs more than 1024 bytes.
int bignum_add(const big_number& a, const big_number& b, big_number& out);
// -1 when b > a.
int bignum_subtract(const big_number& a, const big_number& b, big_number& out);
// -1 when the product needs more than 1024 bytes.
int bignum_multiply(const big_number& a, const big_number& b, big_number& out);
// The full product; it always fits the double-width form.
void bignum_multiply_wide(const big_number& a, const big_number& b, big_number_wide& out);
// Quotient and/or remainder (either may be null). -1 when the divisor is zero.
int bignum_divide(const big_number_wide& dividend, const big_number& divisor,
                  big_number_wide* quotient, big_number* remainder);
int bignum_mod(const big_number& a, const big_number& m, big_number& out);
// (a x b) mod m through the full product; -1 when m is zero.
int bignum_mod_multiply(const big_number& a, const big_number& b, const big_number& m,
                        big_number& out);
// base^exponent mod m; -1 when m is zero.
int bignum_mod_exp(const big_number& base, const big_number& exponent, const big_number& m,
                   big_number& out);
// The same value for a base given as a u32, faster for small bases (the
// prime tests' bases).
int bignum_mod_exp_u32_base(uint32_t base, const big_number& exponent, const big_number& m,
                            big_number& out);
// Both inputs must be non-zero (a programming error otherwise).
void bignum_gcd(const big_number& a, const big_number& b, big_number& out);
// a^-1 mod m; -1 when a is zero, a is not below m, or gcd(a, m) is not 1.
int bignum_mod_inverse(const big_number& a, const big_number& m, big_number& out);

// For tests and benchmarks: true makes exponentiation take the portable
// Montgomery loops even where the processor offers a faster path. Returns
// the previous setting.
bool bignum_force_portable(bool on);

// The double-width form of a number.
void bignum_widen(const big_number& a, big_number_wide& out);
