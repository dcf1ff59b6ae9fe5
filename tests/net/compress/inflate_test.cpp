// The decompressor: zlib's streams at every level and strategy, streams made
// by hand for each block type, limit and error code, truncated and random
// input, the large window and the leftover bytes.
#include <gtest/gtest.h>

#include "compress_test_util.h"

namespace {

std::vector<std::pair<std::string, bytes>> inputs() {
  return {
      {"empty", {}},
      {"one", {7}},
      {"text", license_text()},
      {"program", program_bytes()},
      {"random", random_bytes(150000, 21)},
      {"run", bytes(300000, 0)},
      {"mixed", mixed_bytes(200000, 22)},
      {"period3", repeat_to({9, 8, 7}, 100000)},
  };
}

TEST(Inflate, DecodesZlibAtEveryLevelAndStrategy) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const auto& [name, in] : inputs()) {
    for (int level : {0, 1, 6, 9}) {
      for (int strategy : strategies) {
        for (int mem_level : {1, 9}) {
          SCOPED_TRACE(name + " level " + std::to_string(level) + " strategy " +
                       std::to_string(strategy) + " memLevel " + std::to_string(mem_level));
          bytes z = zlib_deflate(in, level, strategy, mem_level);
          ASSERT_FALSE(z.empty());
          bytes out;
          ASSERT_EQ(our_inflate(z, out), 0);
          EXPECT_TRUE(out == in);
        }
      }
    }
  }
}

// Feeds one byte per call, so that every decode takes the careful path.
struct byte_feeder {
  const bytes* in;
  size_t pos = 0;
};

int feed_one(void* context, std::span<uint8_t> buffer) {
  auto& f = *static_cast<byte_feeder*>(context);
  if (f.pos == f.in->size()) return 0;
  buffer[0] = (*f.in)[f.pos++];
  return 1;
}

bytes* sink;
int collect(void*, std::span<const uint8_t> b) {
  sink->insert(sink->end(), b.begin(), b.end());
  return int(b.size());
}

TEST(Inflate, OneByteReadsDecodeTheSame) {
  for (const auto& [name, in] : inputs()) {
    SCOPED_TRACE(name);
    bytes z = zlib_deflate(in, 6);
    byte_feeder f{&z};
    bytes out;
    sink = &out;
    ASSERT_EQ(inflate_decompress(&f, feed_one, collect, nullptr, false), 0);
    EXPECT_TRUE(out == in);
  }
}

TEST(Inflate, EveryTruncationIsInputEnded) {
  bytes in = mixed_bytes(20000, 23);
  for (int level : {0, 1, 9}) {
    bytes z = zlib_deflate(in, level);
    for (size_t n = 0; n < z.size(); n += (n < 300 ? 1 : 37)) {
      bytes part(z.begin(), z.begin() + n), out;
      ASSERT_EQ(our_inflate(part, out), INFLATE_ERROR_INPUT_ENDED) << level << " " << n;
    }
  }
}

// A stream of one final fixed block holding the given symbols; lengths and
// distances as (symbol, extra bits, extra value) triples.
struct fixed_item {
  uint32_t symbol;
  uint32_t extra_bits = 0, extra = 0;
  bool distance = false;
};

bytes fixed_stream(const std::vector<fixed_item>& items, bool final = true,
                   test_bit_writer* prefix = nullptr) {
  test_bit_writer w;
  if (prefix) w = *prefix;
  w.put(final ? 1 : 0, 1);
  w.put(1, 2);
  for (const auto& i : items) {
    if (i.distance)
      w.put_code(i.symbol, 5);
    else
      w.fixed_symbol(i.symbol);
    w.put(i.extra, i.extra_bits);
  }
  w.fixed_symbol(256);
  return w.out;
}

void put_stored(test_bit_writer& w, const bytes& data, bool final) {
  w.put(final ? 1 : 0, 1);
  w.put(0, 2);
  w.align();
  w.put(uint32_t(data.size()), 16);
  w.put(uint32_t(~data.size() & 0xffff), 16);
  for (uint8_t b : data) w.put(b, 8);
}

TEST(Inflate, HandMadeStreams) {
  bytes history = random_bytes(32768, 31);
  test_bit_writer stored_history;
  put_stored(stored_history, history, false);

  bytes far = history;  // then a match of 258 at distance 32,768
  far.insert(far.end(), history.begin(), history.begin() + 258);

  test_bit_writer two_stored;
  put_stored(two_stored, {1, 2, 3}, false);
  put_stored(two_stored, {}, false);
  put_stored(two_stored, {4}, true);

  struct row {
    const char* name;
    bytes stream;
    bytes expected;
    bool zlib_too;
  };
  // clang-format off
  std::vector<row> rows = {
      {"empty fixed block", {0x03, 0x00}, {}, true},
      {"empty stored block", [] { test_bit_writer w; put_stored(w, {}, true); return w.out; }(), {}, true},
      {"stored blocks", two_stored.out, {1, 2, 3, 4}, true},
      {"literals", fixed_stream({{'a'}, {'b'}, {0}, {255}, {143}, {144}}), {'a', 'b', 0, 255, 143, 144}, true},
      // 'x' then length 258 (symbol 285) at distance 1.
      {"length 258", fixed_stream({{'x'}, {285}, {0, 0, 0, true}}), bytes(259, 'x'), true},
      // Symbol 284 with extra 30 is length 257; 283 with 31 is 226.
      {"longest extras", fixed_stream({{'y'}, {284, 5, 30}, {0, 0, 0, true}, {283, 5, 31}, {0, 0, 0, true}}),
       bytes(1 + 257 + 226, 'y'), true},
      {"distance 32768", fixed_stream({{285}, {29, 13, 8191, true}}, true, &stored_history), far, true},
      // Reaching before the first byte reads the zeros of the fresh window.
      {"before the start", fixed_stream({{'a'}, {264}, {9, 3, 3, true}}), {'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      // Overlapping copy repeats the pattern.
      {"overlap", fixed_stream({{'a'}, {'b'}, {'c'}, {265, 1, 1}, {2, 0, 0, true}}),
       {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}, true},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    bytes out;
    ASSERT_EQ(our_inflate(r.stream, out), 0);
    EXPECT_TRUE(out == r.expected);
    if (r.zlib_too) {
      ASSERT_EQ(zlib_inflate(r.stream, out), Z_STREAM_END);
      EXPECT_TRUE(out == r.expected);
    }
  }
}

// The decoder keeps its buffer per thread and zeroes the history only when
// a match reaches before the first byte: after a long decode has left its
// bytes there, such a match still reads zeros, in the careful path (a short
// stream) and in the fast loop (input enough behind the match).
TEST(Inflate, ReachingBeforeTheStartReadsZerosAfterAnEarlierDecode) {
  const bytes earlier = random_bytes(200000, 41);
  std::vector<fixed_item> items = {{'a'}, {264}, {9, 3, 3, true}};
  bytes expected = {'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const bytes short_stream = fixed_stream(items), short_expected = expected;
  items.insert(items.end(), 40, fixed_item{'b'});
  expected.insert(expected.end(), 40, 'b');
  const bytes long_stream = fixed_stream(items);
  for (const auto& [stream, want] :
       {std::pair{short_stream, short_expected}, std::pair{long_stream, expected}}) {
    bytes out;
    ASSERT_EQ(our_inflate(zlib_deflate(earlier, 6), out), 0);
    ASSERT_TRUE(out == earlier);
    ASSERT_EQ(our_inflate(stream, out), 0);
    EXPECT_TRUE(out == want) << stream.size();
  }
}

// A dynamic block header with the given counts and code-length code
// lengths (in sending order), then raw code-length symbols as
// (code, bits) pairs.
bytes dynamic_header(uint32_t hlit, uint32_t hdist, const std::vector<uint32_t>& cl_lengths,
                     const std::vector<std::pair<uint32_t, uint32_t>>& codes = {}) {
  test_bit_writer w;
  w.put(1, 1);
  w.put(2, 2);
  w.put(hlit - 257, 5);
  w.put(hdist - 1, 5);
  w.put(uint32_t(cl_lengths.size()) - 4, 4);
  for (uint32_t l : cl_lengths) w.put(l, 3);
  for (auto [c, n] : codes) w.put_code(c, n);
  // Plenty of padding so that nothing ends for lack of input.
  for (int i = 0; i < 64; i++) w.put(0, 8);
  return w.out;
}

TEST(Inflate, ErrorCodes) {
  // Code-length code: symbols 16, 17, 18 and 0 each of length 2 (codes 00,
  // 01, 10, 11 in symbol order: 0 -> 00, 16 -> 01, 17 -> 10, 18 -> 11).
  std::vector<uint32_t> four = {2, 2, 2, 2};
  struct row {
    const char* name;
    bytes stream;
    int code;
    bool large = false;
  };
  test_bit_writer bad_nlen;
  bad_nlen.put(1, 1);
  bad_nlen.put(0, 2);
  bad_nlen.align();
  bad_nlen.put(5, 16);
  bad_nlen.put(5, 16);
  // clang-format off
  std::vector<row> rows = {
      {"empty input", {}, INFLATE_ERROR_INPUT_ENDED},
      {"block type 3", {0x07, 0, 0, 0}, INFLATE_ERROR_BLOCK_TYPE},
      {"stored NLEN", bad_nlen.out, INFLATE_ERROR_STORED_LENGTH},
      {"fixed symbol 286", fixed_stream({{286}}), INFLATE_ERROR_MISSING_CODE},
      {"fixed symbol 287", fixed_stream({{287}}), INFLATE_ERROR_MISSING_CODE},
      {"length 284 extra 31", fixed_stream({{'a'}, {284, 5, 31}, {0, 0, 0, true}}), INFLATE_ERROR_LARGE_WINDOW},
      {"distance symbol 30", fixed_stream({{'a'}, {257}, {30, 0, 0, true}}), INFLATE_ERROR_LARGE_WINDOW},
      {"distance symbol 31", fixed_stream({{'a'}, {257}, {31, 0, 0, true}}), INFLATE_ERROR_LARGE_WINDOW},
      {"HLIT 288 HDIST 32", dynamic_header(288, 32, four), INFLATE_ERROR_HEADER_TOO_LONG},
      {"HLIT 287 HDIST 32", dynamic_header(287, 32, four), INFLATE_ERROR_HEADER_TOO_LONG},
      {"HLIT 288 HDIST 31", dynamic_header(288, 31, four), INFLATE_ERROR_HEADER_TOO_LONG},
      {"code 16 first", dynamic_header(257, 1, four, {{1, 2}, {0, 2}}), INFLATE_ERROR_NO_PREVIOUS},
      // 18 with 127 extra is 138 zeros; twice is 276, a third run passes 258.
      {"repeat past the end",
       dynamic_header(257, 1, four, {{3, 2}, {127, 7}, {3, 2}, {127, 7}, {3, 2}, {127, 7}}),
       INFLATE_ERROR_REPEAT_OVERRUN},
      // Five code-length codes of length 2 cannot fit.
      {"oversubscribed", dynamic_header(257, 1, {2, 2, 2, 2, 2}), INFLATE_ERROR_OVERSUBSCRIBED},
      // Only symbol 0 has a code-length code (1 bit: "0"); the input bit 1 has none.
      {"missing code", dynamic_header(257, 1, {0, 0, 0, 1}, {{1, 1}}), INFLATE_ERROR_MISSING_CODE},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    bytes out;
    EXPECT_EQ(our_inflate(r.stream, out, r.large), r.code);
  }
}

TEST(Inflate, IncompleteCodeFailsOnlyWhereUsed) {
  // Literal/length code with 'a' of length 1 and end-of-block of length 2:
  // 'a' is "0", end of block "10", and "11" leads nowhere.
  auto make = [](std::vector<std::pair<uint32_t, uint32_t>> symbols) {
    test_bit_writer w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);   // HLIT 257
    w.put(0, 5);   // HDIST 1
    w.put(14, 4);  // HCLEN 18: through symbol 1 in sending order
    const uint8_t order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (uint8_t s : order) w.put(s == 18 || s == 0 || s == 1 || s == 2 ? 2 : 0, 3);
    // Code-length codes: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11.
    auto zeros = [&](uint32_t n) {
      while (n >= 11) {
        uint32_t k = std::min<uint32_t>(n, 138);
        w.put_code(3, 2);
        w.put(k - 11, 7);
        n -= k;
      }
      while (n-- > 0) w.put_code(0, 2);
    };
    zeros('a');
    w.put_code(1, 2);
    zeros(255 - 'a');
    w.put_code(2, 2);
    w.put_code(0, 2);  // the distance code is empty
    for (auto [c, n] : symbols) w.put_code(c, n);
    for (int i = 0; i < 8; i++) w.put(0, 8);
    return w.out;
  };
  bytes out;
  ASSERT_EQ(our_inflate(make({{0, 1}, {0, 1}, {2, 2}}), out), 0);
  EXPECT_EQ(out, (bytes{'a', 'a'}));
  EXPECT_EQ(our_inflate(make({{0, 1}, {3, 2}}), out), INFLATE_ERROR_MISSING_CODE);
}

TEST(Inflate, LargeWindowCodes) {
  // Symbol 285 takes 16 extra bits in the large window: 3 + 1000.
  bytes s285 = fixed_stream({{'z'}, {285, 16, 1000}, {0, 0, 0, true}});
  bytes out;
  ASSERT_EQ(our_inflate(s285, out, true), 0);
  EXPECT_EQ(out, bytes(1004, 'z'));
  // Distance symbol 30 reaches 32,769 and more.
  bytes history = random_bytes(50000, 41);
  test_bit_writer w;
  put_stored(w, history, false);
  bytes far = fixed_stream({{284, 5, 31}, {30, 14, 100, true}}, true, &w);
  ASSERT_EQ(our_inflate(far, out, true), 0);
  bytes expected = history;
  size_t from = history.size() - (32769 + 100);
  expected.insert(expected.end(), history.begin() + from, history.begin() + from + 258);
  EXPECT_TRUE(out == expected);
  // Without the flag both are errors.
  EXPECT_EQ(our_inflate(far, out, false), INFLATE_ERROR_LARGE_WINDOW);
}

TEST(Inflate, RandomAndDamagedInputNeverCrash) {
  std::mt19937 rng(51);
  int decoded = 0;
  for (int i = 0; i < 3000; i++) {
    bytes in = random_bytes(rng() % 600, rng());
    bytes out;
    int rc = our_inflate(in, out);
    EXPECT_TRUE(rc == 0 || (rc <= -1 && rc >= -13 && rc != -3)) << rc;
    decoded += rc == 0;
  }
  bytes good = zlib_deflate(mixed_bytes(30000, 52), 6);
  for (int i = 0; i < 2000; i++) {
    bytes in = good;
    for (int k = 0; k < 1 + i % 4; k++) in[rng() % in.size()] ^= uint8_t(1 << (rng() % 8));
    bytes out;
    int rc = our_inflate(in, out);
    EXPECT_TRUE(rc == 0 || (rc <= -1 && rc >= -13)) << rc;
  }
}

TEST(Inflate, LeftoverHoldsTheBytesAfterTheStream) {
  bytes in = license_text();
  bytes z = zlib_deflate(in, 9);
  const bytes trailer = {'T', 'R', 'A', 'I', 'L', 'E', 'R'};
  z.insert(z.end(), trailer.begin(), trailer.end());
  auto leftover = std::make_unique<inflate_leftover>();
  bytes out;
  ASSERT_EQ(our_inflate(z, out, false, leftover.get()), 0);
  EXPECT_TRUE(out == in);
  ASSERT_EQ(leftover->count, trailer.size());
  EXPECT_EQ(bytes(leftover->bytes, leftover->bytes + leftover->count), trailer);
}

TEST(Inflate, FixedOutputTooSmallFailsWithoutOverrun) {
  bytes in = license_text();
  bytes z = zlib_deflate(in, 6);
  bytes room(1000, 0xee);
  room.resize(1100, 0xcc);  // guard bytes after the 1000 the stream may use
  memory_stream s;
  s.input = z.data();
  s.input_length = uint32_t(z.size());
  s.output = room.data();
  s.output_capacity = 1000;
  EXPECT_EQ(inflate_decompress(&s, memory_stream_read, memory_stream_write, nullptr, false),
            INFLATE_ERROR_WRITE);
  EXPECT_EQ(s.output_position, 1000u);
  EXPECT_TRUE(std::equal(room.begin(), room.begin() + 1000, in.begin()));
  EXPECT_EQ(bytes(room.begin() + 1000, room.end()), bytes(100, 0xcc));
}

}  // namespace
