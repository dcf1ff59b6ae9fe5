// Helpers for the compression tests: inputs, zlib as the peer, our
// operations over byte vectors, and a plain bit-by-bit reader of deflate
// streams that reports what a stream is made of.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "net/compress/compress.h"

using bytes = std::vector<uint8_t>;

inline bytes read_file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// English text from the licence files every Debian system carries.
inline bytes license_text() {
  static const bytes all = [] {
    bytes t;
    for (const char* name :
         {"GPL-3", "LGPL-2.1", "Apache-2.0", "Artistic", "MPL-2.0", "GFDL-1.3"}) {
      bytes b = read_file_bytes(std::string("/usr/share/common-licenses/") + name);
      t.insert(t.end(), b.begin(), b.end());
    }
    return t;
  }();
  return all;
}

// Machine code: the first 512 KB of the test program itself.
inline bytes program_bytes() {
  static const bytes b = [] {
    bytes all = read_file_bytes("/proc/self/exe");
    all.resize(std::min<size_t>(all.size(), 512 * 1024));
    return all;
  }();
  return b;
}

// Text, binary and runs interleaved, in pieces of varying size.
inline bytes mixed_bytes(size_t n, uint32_t seed) {
  bytes text = license_text(), prog = program_bytes(), out;
  std::mt19937 rng(seed);
  while (out.size() < n) {
    size_t piece = 1 + rng() % 3000;
    switch (rng() % 4) {
      case 0: {
        size_t at = rng() % (text.size() - piece);
        out.insert(out.end(), text.begin() + at, text.begin() + at + piece);
        break;
      }
      case 1: {
        size_t at = rng() % (prog.size() - piece);
        out.insert(out.end(), prog.begin() + at, prog.begin() + at + piece);
        break;
      }
      case 2:
        out.insert(out.end(), piece, uint8_t(rng()));
        break;
      default: {
        bytes r = random_bytes(piece / 8 + 1, rng());
        out.insert(out.end(), r.begin(), r.end());
      }
    }
  }
  out.resize(n);
  return out;
}

inline bytes repeat_to(const bytes& b, size_t n) {
  bytes out;
  while (out.size() < n) out.insert(out.end(), b.begin(), b.end());
  out.resize(n);
  return out;
}

// Our compressor over memory streams.
inline int our_deflate(const bytes& in, bytes& out) {
  memory_stream s;
  s.input = in.data();
  s.input_length = uint32_t(in.size());
  memory_stream_make_growable(s, 4096, UINT32_MAX);
  int rc = deflate_compress(&s, memory_stream_read, memory_stream_write);
  out.assign(s.output, s.output + s.output_position);
  return rc;
}

inline bytes our_deflate(const bytes& in) {
  bytes out;
  our_deflate(in, out);
  return out;
}

inline int our_inflate(const bytes& in, bytes& out, bool large_window = false,
                       inflate_leftover* leftover = nullptr) {
  memory_stream s;
  s.input = in.data();
  s.input_length = uint32_t(in.size());
  memory_stream_make_growable(s, 4096, UINT32_MAX);
  int rc = inflate_decompress(&s, memory_stream_read, memory_stream_write, leftover, large_window);
  out.assign(s.output, s.output + s.output_position);
  return rc;
}

// zlib, raw streams (windowBits -15).
inline bytes zlib_deflate(const bytes& in, int level, int strategy = Z_DEFAULT_STRATEGY,
                          int mem_level = 8) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, strategy);
  bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) out.clear();
  return out;
}

// Returns zlib's result code (Z_STREAM_END when the stream was whole).
inline int zlib_inflate(const bytes& in, bytes& out) {
  z_stream z{};
  inflateInit2(&z, -15);
  out.clear();
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  uint8_t buf[65536];
  int rc;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  return rc;
}

// A least-significant-first bit writer for making streams by hand.
struct test_bit_writer {
  bytes out;
  uint32_t bit = 0;
  void put(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
      if (bit == 0) out.push_back(0);
      out.back() |= uint8_t(((value >> i) & 1) << bit);
      bit = (bit + 1) & 7;
    }
  }
  // Huffman codes go most significant bit first.
  void put_code(uint32_t code, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) put((code >> i) & 1, 1);
  }
  void align() { bit = 0; }
  // A fixed-code literal/length symbol.
  void fixed_symbol(uint32_t s) {
    if (s < 144)
      put_code(0x30 + s, 8);
    else if (s < 256)
      put_code(0x190 + s - 144, 9);
    else if (s < 280)
      put_code(s - 256, 7);
    else
      put_code(0xc0 + s - 280, 8);
  }
};

// What a stream is made of, read by a plain decoder.
struct stream_summary {
  int status = 0;  // 0 whole, -1 malformed
  std::vector<int> block_types;
  std::vector<std::vector<uint8_t>> dist_lengths;  // per dynamic block, HDIST lengths
  uint32_t literals = 0, matches = 0;
  uint32_t longest_match = 0, farthest = 0;
  uint32_t matches_258_at_1 = 0, other_matches = 0;
  bytes output;
};

inline stream_summary summarize_stream(const bytes& in) {
  stream_summary r;
  size_t pos = 0;
  uint32_t bit = 0;
  bool bad = false;
  auto get = [&](uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++) {
      if (pos >= in.size()) {
        bad = true;
        return 0u;
      }
      v |= uint32_t((in[pos] >> bit) & 1) << i;
      if (++bit == 8) bit = 0, pos++;
    }
    return v;
  };
  struct code {
    std::vector<uint16_t> count, symbol;
  };
  auto make = [](const uint8_t* len, int n) {
    code c;
    c.count.assign(16, 0);
    for (int i = 0; i < n; i++) c.count[len[i]]++;
    c.count[0] = 0;
    std::vector<uint16_t> offs(16, 0);
    for (int l = 1; l < 16; l++) offs[l] = offs[l - 1] + c.count[l - 1];
    c.symbol.assign(n, 0);
    for (int i = 0; i < n; i++)
      if (len[i]) c.symbol[offs[len[i]]++] = uint16_t(i);
    return c;
  };
  auto decode = [&](const code& c) -> int {
    int code = 0, first = 0, index = 0;
    for (int l = 1; l < 16; l++) {
      code |= int(get(1));
      int count = c.count[l];
      if (code - count < first) return c.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
      if (bad) return -1;
    }
    return -1;
  };
  static const uint16_t lbase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                     15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint8_t lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const uint16_t dbase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const uint8_t dext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  bool final = false;
  while (!final && !bad) {
    final = get(1);
    int type = int(get(2));
    r.block_types.push_back(type);
    if (type == 0) {
      if (bit) bit = 0, pos++;
      uint32_t len = get(16), nlen = get(16);
      if (len != (~nlen & 0xffff) || pos + len > in.size()) {
        bad = true;
        break;
      }
      r.output.insert(r.output.end(), in.begin() + pos, in.begin() + pos + len);
      pos += len;
      continue;
    }
    if (type == 3) {
      bad = true;
      break;
    }
    uint8_t lengths[320] = {};
    code lit, dist;
    if (type == 1) {
      for (int i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      for (int i = 0; i < 30; i++) lengths[288 + i] = 5;
      lit = make(lengths, 288);
      dist = make(lengths + 288, 30);
    } else {
      int hlit = get(5) + 257, hdist = get(5) + 1, hclen = get(4) + 4;
      static const uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
      uint8_t cl[19] = {};
      for (int i = 0; i < hclen; i++) cl[order[i]] = uint8_t(get(3));
      code clc = make(cl, 19);
      int i = 0;
      while (i < hlit + hdist && !bad) {
        int s = decode(clc);
        if (s < 0) {
          bad = true;
          break;
        }
        if (s < 16) {
          lengths[i++] = uint8_t(s);
          continue;
        }
        int rep = s == 16 ? 3 + get(2) : s == 17 ? 3 + get(3) : 11 + get(7);
        uint8_t v = s == 16 ? (i ? lengths[i - 1] : 0) : 0;
        while (rep-- > 0 && i < 320) lengths[i++] = v;
      }
      lit = make(lengths, hlit);
      dist = make(lengths + hlit, hdist);
      r.dist_lengths.emplace_back(lengths + hlit, lengths + hlit + hdist);
    }
    for (;;) {
      int s = decode(lit);
      if (s < 0 || bad) {
        bad = true;
        break;
      }
      if (s < 256) {
        r.literals++;
        r.output.push_back(uint8_t(s));
        continue;
      }
      if (s == 256) break;
      if (s > 285) {
        bad = true;
        break;
      }
      uint32_t len = lbase[s - 257] + get(lext[s - 257]);
      int ds = decode(dist);
      if (ds < 0 || ds > 29) {
        bad = true;
        break;
      }
      uint32_t d = dbase[ds] + get(dext[ds]);
      if (d > r.output.size()) {
        bad = true;
        break;
      }
      r.matches++;
      r.longest_match = std::max(r.longest_match, len);
      r.farthest = std::max(r.farthest, d);
      if (len == 258 && d == 1)
        r.matches_258_at_1++;
      else
        r.other_matches++;
      for (uint32_t k = 0; k < len; k++) r.output.push_back(r.output[r.output.size() - d]);
    }
  }
  r.status = bad ? -1 : 0;
  return r;
}
