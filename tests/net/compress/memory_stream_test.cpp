// Memory streams and the method-byte form: stored fallback, deflate form
// read by zlib, and decoding bounded by the caller's largest size.
#include <gtest/gtest.h>

#include "compress_test_util.h"

namespace {

bytes job_body(const bytes& in) {
  bytes out(in.size() + 1);
  uint32_t length = 0;
  EXPECT_EQ(compress_job_body(in, out, length), 0);
  out.resize(length);
  return out;
}

TEST(MemoryStream, ReadCopiesWhatIsLeft) {
  bytes in = {1, 2, 3, 4, 5};
  memory_stream s;
  s.input = in.data();
  s.input_length = 5;
  uint8_t buf[3];
  EXPECT_EQ(memory_stream_read(&s, buf), 3);
  EXPECT_EQ(memory_stream_read(&s, buf), 2);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(memory_stream_read(&s, buf), 0);
}

TEST(MemoryStream, FixedWriteIsCutAtCapacity) {
  uint8_t room[4] = {};
  memory_stream s;
  s.output = room;
  s.output_capacity = 4;
  const uint8_t data[3] = {7, 8, 9};
  EXPECT_EQ(memory_stream_write(&s, data), 3);
  EXPECT_EQ(memory_stream_write(&s, data), 1);
  EXPECT_EQ(memory_stream_write(&s, data), 0);
  EXPECT_EQ(s.output_position, 4u);
  EXPECT_EQ(room[3], 7);
}

TEST(MemoryStream, GrowableDoublesUpToItsLimit) {
  memory_stream s;
  memory_stream_make_growable(s, 1, 100);
  bytes data(10, 3);
  EXPECT_EQ(memory_stream_write(&s, data), 10);
  EXPECT_EQ(s.output_capacity, 16u);
  EXPECT_EQ(memory_stream_write(&s, bytes(50, 4)), 50);
  EXPECT_EQ(s.output_capacity, 64u);
  EXPECT_EQ(memory_stream_write(&s, bytes(50, 5)), 40);  // the limit cuts it
  EXPECT_EQ(s.output_capacity, 100u);
  EXPECT_EQ(s.storage.size(), 100u);
  EXPECT_EQ(s.output[9], 3);
  EXPECT_EQ(s.output[59], 4);
  EXPECT_EQ(s.output[99], 5);
}

TEST(JobBody, FormsAndFallback) {
  struct row {
    const char* name;
    bytes input;
    uint8_t method;
  };
  std::vector<row> rows = {
      {"empty", {}, 0},
      {"one byte", {42}, 0},
      {"random", random_bytes(70000, 61), 0},
      {"text", license_text(), 1},
      {"run", bytes(100000, 1), 1},
      {"mixed", mixed_bytes(200000, 62), 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    bytes body = job_body(r.input);
    ASSERT_GE(body.size(), 1u);
    EXPECT_EQ(body[0], r.method);
    EXPECT_LE(body.size(), r.input.size() + 1);
    if (r.method == 0) {
      EXPECT_TRUE(bytes(body.begin() + 1, body.end()) == r.input);
    } else {
      bytes back;
      ASSERT_EQ(zlib_inflate(bytes(body.begin() + 1, body.end()), back), Z_STREAM_END);
      EXPECT_TRUE(back == r.input);
    }
    bytes decoded;
    ASSERT_EQ(decompress_method_byte_form(body, uint32_t(r.input.size()), decoded), 0);
    EXPECT_TRUE(decoded == r.input);
  }
  EXPECT_EQ(job_body({}), bytes{0});
}

TEST(JobBody, IncompressibleInputSkipsDeflateWithTheSameStoredForm) {
  bytes half_random = random_bytes(32768, 71);
  const bytes text = license_text();
  half_random.insert(half_random.end(), text.begin(), text.begin() + 32768);
  bytes narrow = random_bytes(4096, 72);  // seven bits a byte: Huffman codes shrink it
  for (uint8_t& b : narrow) b &= 0x7f;
  const bytes twice = repeat_to(random_bytes(600, 73), 1200);
  struct row {
    const char* name;
    bytes input;
    bool incompressible;
  };
  std::vector<row> rows = {
      {"random 1 KB", random_bytes(1024, 74), true},
      {"random 1 MB", random_bytes(1 << 20, 75), true},
      {"random 5000", random_bytes(5000, 76), true},
      {"deflated text", zlib_deflate(text, 9), true},
      {"random under 1 KB", random_bytes(1023, 77), false},
      {"text", text, false},
      {"program", program_bytes(), false},
      {"mixed", mixed_bytes(200000, 78), false},
      {"random then text", half_random, false},
      {"seven-bit random", narrow, false},
      {"random twice", twice, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(looks_incompressible(r.input), r.incompressible);
    const bytes body = job_body(r.input);
    const bytes deflated = our_deflate(r.input);
    if (r.incompressible) {
      // What the full attempt would have chosen as well.
      EXPECT_GE(deflated.size(), r.input.size());
      ASSERT_EQ(body.size(), r.input.size() + 1);
      EXPECT_EQ(body[0], 0);
      EXPECT_TRUE(bytes(body.begin() + 1, body.end()) == r.input);
    } else if (deflated.size() < r.input.size()) {
      EXPECT_EQ(body[0], 1);
      EXPECT_EQ(body.size(), deflated.size() + 1);
    }
  }
}

TEST(JobBody, CompressedFormOfInputLengthPlusOneStaysDeflate) {
  // "aaaa" deflates to 4 bytes (a literal, a match, end of block in a fixed block).
  bytes in = {'a', 'a', 'a', 'a'};
  ASSERT_EQ(our_deflate(in).size(), 4u);
  bytes body = job_body(in);
  EXPECT_EQ(body.size(), 5u);
  EXPECT_EQ(body[0], 1);
}

TEST(JobBody, EveryNonZeroMethodIsDeflate) {
  bytes in = license_text();
  bytes body = job_body(in);
  ASSERT_EQ(body[0], 1);
  for (int method : {2, 0x80, 0xff}) {
    body[0] = uint8_t(method);
    bytes out;
    ASSERT_EQ(decompress_method_byte_form(body, 1 << 20, out), 0);
    EXPECT_TRUE(out == in);
  }
}

TEST(JobBody, DecodingStopsAtTheLimit) {
  // 64 MB of zeros is about 64 KB of deflate: a bomb for a 1 MB channel.
  bytes zeros(64 << 20, 0);
  bytes bomb = zlib_deflate(zeros, 9);
  bomb.insert(bomb.begin(), 1);
  ASSERT_LT(bomb.size(), 100000u);
  bytes out = {1, 2, 3};
  EXPECT_EQ(decompress_method_byte_form(bomb, 1 << 20, out), INFLATE_ERROR_OUTPUT_LIMIT);
  EXPECT_TRUE(out.empty());
  // Exactly at the limit is fine; one byte over is not, in both forms.
  bytes in = mixed_bytes(50000, 63);
  bytes body = job_body(in);
  ASSERT_EQ(body[0], 1);
  EXPECT_EQ(decompress_method_byte_form(body, 50000, out), 0);
  EXPECT_EQ(decompress_method_byte_form(body, 49999, out), INFLATE_ERROR_OUTPUT_LIMIT);
  bytes stored = job_body(random_bytes(3000, 64));
  ASSERT_EQ(stored[0], 0);
  EXPECT_EQ(decompress_method_byte_form(stored, 3000, out), 0);
  EXPECT_EQ(decompress_method_byte_form(stored, 2999, out), INFLATE_ERROR_OUTPUT_LIMIT);
  EXPECT_EQ(decompress_method_byte_form(bytes{1, 3, 0}, 0, out), 0);  // an empty fixed block
  EXPECT_EQ(decompress_method_byte_form(bytes{0}, 0, out), 0);
}

TEST(JobBody, MalformedForms) {
  bytes out;
  EXPECT_EQ(decompress_method_byte_form(bytes{}, 100, out), INFLATE_ERROR_INPUT_ENDED);
  EXPECT_EQ(decompress_method_byte_form(bytes{1}, 100, out), INFLATE_ERROR_INPUT_ENDED);
  EXPECT_EQ(decompress_method_byte_form(bytes{1, 0x07}, 100, out), INFLATE_ERROR_BLOCK_TYPE);
  bytes body = job_body(license_text());
  body.resize(body.size() / 2);
  EXPECT_EQ(decompress_method_byte_form(body, 1 << 20, out), INFLATE_ERROR_INPUT_ENDED);
  EXPECT_TRUE(out.empty());
}

}  // namespace
