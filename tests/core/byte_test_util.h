// Byte helpers of the checksum and cipher tests: text as bytes, bytes as
// lower-case hex, random data, and data fed in random pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}

inline std::vector<uint8_t> random_bytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Splits data at random points (empty pieces included) and feeds each piece.
template <typename Feed>
void feed_in_pieces(std::mt19937_64& rng, std::span<const uint8_t> data, Feed feed) {
  size_t at = 0;
  while (at < data.size()) {
    size_t piece = rng() % 4 == 0 ? 0 : rng() % (data.size() - at + 1);
    feed(data.subspan(at, piece));
    at += piece;
  }
  feed(data.subspan(at, 0));
}
