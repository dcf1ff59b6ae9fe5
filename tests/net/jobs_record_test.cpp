#include "core/little_endian.h"
#include "net/jobs_record.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "net/compress/compress.h"
#include "net/jobs.h"

namespace {

using key16 = std::array<uint8_t, 16>;

const key16 zero_key{};

key16 key_of(uint8_t seed) {
  key16 k;
  for (int i = 0; i < 16; i++) k[i] = uint8_t(seed * 31 + i * 7);
  return k;
}

std::vector<uint8_t> random_job(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> job(n);
  for (auto& b : job) b = uint8_t(rng());
  return job;
}

std::vector<uint8_t> text_job(size_t n) {
  std::vector<uint8_t> job(n);
  const char* words = "the quick brown fox jumps over the lazy dog ";
  for (size_t i = 0; i < n; i++) job[i] = uint8_t(words[i % strlen(words)]);
  return job;
}

// OpenSSL's AES-128-OFB with the nonce as its IV is the same key stream.
std::vector<uint8_t> openssl_ofb(const key16& key, const uint8_t nonce[16],
                                 std::span<const uint8_t> data) {
  std::vector<uint8_t> out(data.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ofb(), nullptr, key.data(), nonce);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return out;
}

void openssl_ecb_block(const key16& key, const uint8_t in[16], uint8_t out[16]) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_EncryptUpdate(ctx, out, &n, in, 16);
  EVP_CIPHER_CTX_free(ctx);
}

std::array<uint8_t, 8> openssl_tag(const key16& key, const uint8_t nonce[16],
                                   std::span<const uint8_t> body) {
  std::vector<uint8_t> message(nonce, nonce + 16);
  message.insert(message.end(), body.begin(), body.end());
  uint8_t digest[32];
  SHA256(message.data(), message.size(), digest);
  uint8_t x1[16], x2[16], mixed[16];
  openssl_ecb_block(key, digest, x1);
  for (int i = 0; i < 16; i++) mixed[i] = x1[i] ^ digest[16 + i];
  openssl_ecb_block(key, mixed, x2);
  std::array<uint8_t, 8> tag;
  memcpy(tag.data(), x2, 8);
  return tag;
}

std::vector<uint8_t> zlib_raw_inflate(std::span<const uint8_t> data, size_t limit) {
  std::vector<uint8_t> out(limit + 1);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::vector<uint8_t> zlib_raw_deflate(std::span<const uint8_t> data) {
  std::vector<uint8_t> out(compressBound(uLong(data.size())) + 64);
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Builds a record by hand from a method byte and payload (as a foreign
// sender would), with OpenSSL doing the cipher and the tag.
std::vector<uint8_t> foreign_record(uint8_t method, std::span<const uint8_t> payload,
                                    uint32_t channel, uint32_t id, uint32_t offset, bool encrypt,
                                    const key16& cipher_key, const key16& tag_key) {
  std::vector<uint8_t> body{method};
  body.insert(body.end(), payload.begin(), payload.end());
  uint8_t nonce[16];
  make_job_nonce(nonce, uint32_t(body.size()), id, offset, channel);
  if (encrypt) body = openssl_ofb(cipher_key, nonce, body);
  auto tag = openssl_tag(tag_key, nonce, body);
  std::vector<uint8_t> record(4);
  uint32_t b = uint32_t(body.size());
  for (int i = 0; i < 4; i++) record[i] = uint8_t(b >> (8 * i));
  record.insert(record.end(), body.begin(), body.end());
  record.insert(record.end(), tag.begin(), tag.end());
  return record;
}

TEST(JobRecord, NonceLayout) {
  uint8_t nonce[16];
  make_job_nonce(nonce, 0x01020304, 0x80000005, 0xFFFFFFF0, 7);
  const uint8_t expected[16] = {4, 3, 2, 1, 5, 0, 0, 0x80, 0xF0, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0};
  EXPECT_EQ(memcmp(nonce, expected, 16), 0);
}

TEST(JobRecord, CipherIsOutputFeedbackLikeOpenSsl) {
  key16 key = key_of(3);
  uint8_t nonce[16];
  make_job_nonce(nonce, 77, 0x80001234, 4096, 2);
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 1000, 65537}) {
    auto data = random_job(n, uint32_t(n));
    auto expected = openssl_ofb(key, nonce, data);
    std::vector<uint8_t> ours = data;
    job_body_cipher(key, nonce, ours);
    EXPECT_EQ(ours, expected) << n;
    job_body_cipher(key, nonce, ours);
    EXPECT_EQ(ours, data) << n;
  }
}

TEST(JobRecord, TagMatchesOpenSsl) {
  key16 key = key_of(9);
  uint8_t nonce[16];
  make_job_nonce(nonce, 5, 1, 2, 3);
  for (size_t n : {1, 47, 48, 64, 5000}) {
    auto body = random_job(n, uint32_t(n) + 100);
    uint8_t tag[8];
    job_record_tag(tag, nonce, body, key);
    auto expected = openssl_tag(key, nonce, body);
    EXPECT_EQ(memcmp(tag, expected.data(), 8), 0) << n;
  }
}

// Every channel: what we write, a reader built from OpenSSL and zlib reads,
// and what such a foreign writer makes, we read.
TEST(JobRecord, RoundTripWithIndependentPeer) {
  key16 cipher_key = key_of(1), tag_key = key_of(2);
  for (uint32_t ch = 0; ch < uint32_t(CHANNEL_COUNT); ch++) {
    for (size_t n : {size_t(1), size_t(4), size_t(200), size_t(CHANNEL_MAX_JOB_SIZE[ch])}) {
      if (n > 70000 && ch >= 6) n = 70000;  // keep the run short; larger sizes below
      for (bool text : {false, true}) {
        auto job = text ? text_job(n) : random_job(n, ch * 1000 + uint32_t(n));
        bool encrypt = CHANNEL_ENCRYPTED[ch] != 0;
        uint32_t id = 0x80000000u | (ch * 77), offset = 0xFFFFFF00u + ch;
        std::vector<uint8_t> record = {0xEE};  // appended after what is there
        uint32_t length =
            encode_job_record(job, ch, id, offset, encrypt, cipher_key, tag_key, record);
        ASSERT_EQ(record.size(), length + 1u);
        record.erase(record.begin());
        uint32_t b = load_u32(record.data());
        ASSERT_EQ(b + 12, length);
        ASSERT_LE(b, n + 1);
        std::span<const uint8_t> body(record.data() + 4, b);
        uint8_t nonce[16];
        make_job_nonce(nonce, b, id, offset, ch);
        auto tag = openssl_tag(tag_key, nonce, body);
        EXPECT_EQ(memcmp(tag.data(), record.data() + 4 + b, 8), 0);
        std::vector<uint8_t> clear(body.begin(), body.end());
        if (encrypt) clear = openssl_ofb(cipher_key, nonce, clear);
        std::vector<uint8_t> decoded;
        if (clear[0] == 0) {
          decoded.assign(clear.begin() + 1, clear.end());
          EXPECT_EQ(b, n + 1);
        } else {
          EXPECT_EQ(clear[0], 1);
          decoded = zlib_raw_inflate(std::span(clear).subspan(1), n);
        }
        EXPECT_EQ(decoded, job) << "channel " << ch << " size " << n;
        if (text && n > 100) {
          EXPECT_LT(b, n / 2);
        }

        std::vector<uint8_t> back;
        ASSERT_EQ(decode_job_record(record, ch, id, offset, encrypt, CHANNEL_MAX_JOB_SIZE[ch],
                                    cipher_key, tag_key, back),
                  0);
        EXPECT_EQ(back, job);

        // A foreign writer deflates only when that is shorter, as we do.
        auto deflated = zlib_raw_deflate(job);
        auto foreign =
            deflated.size() < job.size()
                ? foreign_record(1, deflated, ch, id, offset, encrypt, cipher_key, tag_key)
                : foreign_record(0, job, ch, id, offset, encrypt, cipher_key, tag_key);
        ASSERT_EQ(decode_job_record(foreign, ch, id, offset, encrypt, CHANNEL_MAX_JOB_SIZE[ch],
                                    cipher_key, tag_key, back),
                  0);
        EXPECT_EQ(back, job);
      }
    }
  }
}

TEST(JobRecord, LargestIncompressibleJobTravelsStored) {
  for (uint32_t ch : {2u, 7u}) {
    uint32_t n = CHANNEL_MAX_JOB_SIZE[ch];
    auto job = random_job(n, ch);
    std::vector<uint8_t> record;
    key16 k1 = key_of(4), k2 = key_of(5);
    uint32_t length = encode_job_record(job, ch, 9, 0, true, k1, k2, record);
    EXPECT_EQ(length, n + 13);
    EXPECT_EQ(load_u32(record.data()), n + 1);
    EXPECT_LE(length, CHANNEL_QUEUE_CAPACITY[ch]);
    std::vector<uint8_t> back;
    ASSERT_EQ(decode_job_record(record, ch, 9, 0, true, n, k1, k2, back), 0);
    EXPECT_EQ(back, job);
  }
}

TEST(JobRecord, ChannelZeroTravelsInClear) {
  auto job = random_job(300, 1);
  std::vector<uint8_t> record;
  encode_job_record(job, 0, 1, 0, false, key_of(1), key_of(2), record);
  EXPECT_EQ(record[4], 0);  // stored, so the job is visible
  EXPECT_EQ(memcmp(record.data() + 5, job.data(), job.size()), 0);
}

TEST(JobRecord, RefusesForeignTags) {
  key16 k1 = key_of(1), k2 = key_of(2);
  auto job = text_job(500);
  std::vector<uint8_t> record;
  encode_job_record(job, 3, 0x80000010, 1000, true, k1, k2, record);
  std::vector<uint8_t> out;
  struct tag_case {
    uint32_t channel, id, offset;
    key16 cipher, tag;
  };
  const tag_case cases[] = {
      {3, 0x80000010, 1000, k1, key_of(3)},  // another tag key
      {3, 0x00000010, 1000, k1, k2},         // id without the sender's bit
      {3, 0x80000010, 1001, k1, k2},         // moved in the stream
      {4, 0x80000010, 1000, k1, k2},         // another channel
  };
  for (const tag_case& c : cases) {
    EXPECT_EQ(
        decode_job_record(record, c.channel, c.id, c.offset, true, 2048, c.cipher, c.tag, out),
        JOB_RECORD_BAD_TAG);
    EXPECT_TRUE(out.empty());
  }
  for (size_t i = 0; i < record.size(); i += 37) {
    auto flipped = record;
    flipped[i] ^= 0x10;
    int rc = decode_job_record(flipped, 3, 0x80000010, 1000, true, 2048, k1, k2, out);
    EXPECT_TRUE(rc == JOB_RECORD_BAD_TAG || rc == JOB_RECORD_BAD_LENGTH) << i;
  }
  // A wrong cipher key passes the tag but yields garbage that fails to decode
  // or differs: never the job.
  int rc = decode_job_record(record, 3, 0x80000010, 1000, true, 2048, key_of(7), k2, out);
  EXPECT_TRUE(rc == JOB_RECORD_BAD_BODY || out != job);
}

TEST(JobRecord, DecodingInPlaceAgreesWithTheCopyingForm) {
  const key16 k1 = key_of(4), k2 = key_of(5);
  struct decode_case {
    const char* name;
    std::vector<uint8_t> job;
    uint32_t channel;
    bool encrypt;
    uint32_t tag_seed;  // 0: the right tag key
  };
  const decode_case cases[] = {
      {"text, encrypted", text_job(5000), 4, true, 0},
      {"random, encrypted", random_job(1 << 20, 6), 6, true, 0},
      {"random, in clear", random_job(400, 7), 0, false, 0},
      {"foreign tag", text_job(700), 3, true, 9},
  };
  for (const decode_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> record;
    encode_job_record(c.job, c.channel, 0x80000022, 77, c.encrypt, k1, k2, record);
    const key16 tag_key = c.tag_seed ? key_of(uint8_t(c.tag_seed)) : k2;
    std::vector<uint8_t> copied, in_place;
    const int rc = decode_job_record(record, c.channel, 0x80000022, 77, c.encrypt,
                                     CHANNEL_MAX_JOB_SIZE[c.channel], k1, tag_key, copied);
    const int rc2 =
        decode_job_record_in_place(record, c.channel, 0x80000022, 77, c.encrypt,
                                   CHANNEL_MAX_JOB_SIZE[c.channel], k1, tag_key, in_place);
    EXPECT_EQ(rc, rc2);
    EXPECT_EQ(rc, c.tag_seed ? JOB_RECORD_BAD_TAG : 0);
    EXPECT_TRUE(copied == in_place);
    if (rc == 0) {
      EXPECT_TRUE(in_place == c.job);
    }
  }
}

TEST(JobRecord, ZeroKeysBeforeLoginAgree) {
  auto job = text_job(100);
  std::vector<uint8_t> record, out;
  encode_job_record(job, 2, 0x80000001, 0, true, zero_key, zero_key, record);
  ASSERT_EQ(decode_job_record(record, 2, 0x80000001, 0, true, CHANNEL_MAX_JOB_SIZE[2], zero_key,
                              zero_key, out),
            0);
  EXPECT_EQ(out, job);
}

TEST(JobRecord, BadLengths) {
  std::vector<uint8_t> record, out;
  encode_job_record(text_job(100), 3, 1, 0, true, zero_key, zero_key, record);
  auto with_length = [&](uint32_t b) {
    auto r = record;
    for (int i = 0; i < 4; i++) r[i] = uint8_t(b >> (8 * i));
    return r;
  };
  uint32_t b = load_u32(record.data());
  EXPECT_EQ(decode_job_record(with_length(0), 3, 1, 0, true, 2048, zero_key, zero_key, out),
            JOB_RECORD_BAD_LENGTH);
  EXPECT_EQ(decode_job_record(with_length(b + 1), 3, 1, 0, true, 2048, zero_key, zero_key, out),
            JOB_RECORD_BAD_LENGTH);
  EXPECT_EQ(
      decode_job_record(with_length(0xFFFFFFF4u), 3, 1, 0, true, 2048, zero_key, zero_key, out),
      JOB_RECORD_BAD_LENGTH);
  // The channel's largest job bounds B as well.
  EXPECT_EQ(decode_job_record(record, 3, 1, 0, true, b - 2, zero_key, zero_key, out),
            JOB_RECORD_BAD_LENGTH);
  EXPECT_EQ(
      decode_job_record(std::span(record).first(12), 3, 1, 0, true, 2048, zero_key, zero_key, out),
      JOB_RECORD_BAD_LENGTH);
  EXPECT_EQ(
      decode_job_record(std::span<const uint8_t>(), 3, 1, 0, true, 2048, zero_key, zero_key, out),
      JOB_RECORD_BAD_LENGTH);
}

// A small body that inflates past the channel's largest job is refused as it
// grows, not after it was held; one that lands exactly on the limit passes.
TEST(JobRecord, DecompressionStopsAtTheLargestJob) {
  for (uint32_t ch : {0u, 3u, 5u, 6u}) {
    uint32_t limit = CHANNEL_MAX_JOB_SIZE[ch];
    for (uint32_t n : {limit, limit + 1, limit * 4 + 1000}) {
      std::vector<uint8_t> zeros(n, 0);
      auto deflated = zlib_raw_deflate(zeros);
      auto record = foreign_record(1, deflated, ch, 5, 0, ch != 0, key_of(1), key_of(2));
      std::vector<uint8_t> out;
      int rc = decode_job_record(record, ch, 5, 0, ch != 0, limit, key_of(1), key_of(2), out);
      if (n <= limit) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out.size(), n);
      } else {
        EXPECT_EQ(rc, JOB_RECORD_BAD_BODY) << ch << " " << n;
        EXPECT_TRUE(out.empty());
      }
    }
  }
  // A stored body is held to the same limit.
  std::vector<uint8_t> plain(513, 1);
  auto record = foreign_record(0, plain, 0, 5, 0, false, zero_key, zero_key);
  std::vector<uint8_t> out;
  EXPECT_EQ(decode_job_record(record, 0, 5, 0, false, 512, zero_key, zero_key, out),
            JOB_RECORD_BAD_LENGTH);
}

TEST(JobRecord, EveryNonZeroMethodIsDeflate) {
  auto job = text_job(3000);
  auto deflated = zlib_raw_deflate(job);
  for (int method : {1, 2, 0x80, 0xFF}) {
    auto record = foreign_record(uint8_t(method), deflated, 4, 8, 12, true, key_of(1), key_of(2));
    std::vector<uint8_t> out;
    ASSERT_EQ(decode_job_record(record, 4, 8, 12, true, CHANNEL_MAX_JOB_SIZE[4], key_of(1),
                                key_of(2), out),
              0)
        << method;
    EXPECT_EQ(out, job);
  }
  // Garbage after a deflate method byte fails to decompress.
  std::vector<uint8_t> junk(50, 0xFF);
  auto record = foreign_record(1, junk, 4, 8, 12, true, key_of(1), key_of(2));
  std::vector<uint8_t> out;
  EXPECT_EQ(
      decode_job_record(record, 4, 8, 12, true, CHANNEL_MAX_JOB_SIZE[4], key_of(1), key_of(2), out),
      JOB_RECORD_BAD_BODY);
}

}  // namespace

// A record made in pieces is the record made whole, byte for byte, and its
// pieces come in order with the whole length known from the first.
TEST(JobRecord, PiecesMakeTheWholeRecord) {
  const key16 k1 = key_of(4), k2 = key_of(5);
  struct piece_case {
    size_t size;
    bool text, encrypt;
    size_t piece;
  };
  const piece_case cases[] = {
      {1, false, true, 16},         {100, false, true, 16},        {4096, false, true, 1000},
      {200000, false, true, 65536}, {200000, true, true, 65536},   {200000, false, false, 65536},
      {131072, false, true, 65536}, {1 << 20, false, true, 65536}, {70001, true, false, 4096}};
  for (const piece_case& c : cases) {
    const auto job = c.text ? text_job(c.size) : random_job(c.size, uint32_t(c.size));
    std::vector<uint8_t> whole;
    const uint32_t length = encode_job_record(job, 6, 0x80000042u, 12345, c.encrypt, k1, k2, whole);
    std::vector<uint8_t> joined, out = {0xAB};  // appended after what is there
    int pieces = 0;
    const uint32_t got = encode_job_record_in_pieces(
        job, 6, 0x80000042u, 12345, c.encrypt, k1, k2, out, c.piece,
        [&](std::span<const uint8_t> piece, uint32_t total) {
          EXPECT_EQ(total, length);
          EXPECT_FALSE(piece.empty());
          joined.insert(joined.end(), piece.begin(), piece.end());
          ++pieces;
          return true;
        });
    EXPECT_EQ(got, length) << c.size;
    EXPECT_EQ(joined, whole) << c.size;
    ASSERT_EQ(out.size(), whole.size() + 1);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), out.begin() + 1)) << c.size;
    const uint32_t body = length - JOB_RECORD_FRAMING;
    EXPECT_GE(pieces, int(body / c.piece)) << c.size;
    std::vector<uint8_t> back;
    ASSERT_EQ(decode_job_record(joined, 6, 0x80000042u, 12345, c.encrypt, CHANNEL_MAX_JOB_SIZE[6],
                                k1, k2, back),
              0);
    EXPECT_EQ(back, job);
  }
}

// An emit that refuses the first piece stops the record: nothing is left.
TEST(JobRecord, RefusedPieceLeavesNothing) {
  const auto job = random_job(300000, 3);
  std::vector<uint8_t> out = {1, 2, 3};
  int calls = 0;
  EXPECT_EQ(encode_job_record_in_pieces(job, 6, 1, 0, true, key_of(1), key_of(2), out, 65536,
                                        [&](std::span<const uint8_t>, uint32_t) {
                                          ++calls;
                                          return false;
                                        }),
            0u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
}

// The key stream taken in pieces of whole blocks is the stream taken at once.
TEST(JobRecord, CipherInPiecesIsTheSameStream) {
  const key16 key = key_of(6);
  uint8_t nonce[16];
  make_job_nonce(nonce, 9, 8, 7, 6);
  const auto data = random_job(100003, 11);
  std::vector<uint8_t> whole = data, pieces = data;
  job_body_cipher(key, nonce, whole);
  job_cipher_stream stream;
  job_cipher_start(stream, key, nonce);
  for (size_t at = 0; at < pieces.size(); at += 4096) {
    const size_t n = std::min<size_t>(4096, pieces.size() - at);
    job_cipher_apply(stream, std::span<uint8_t>(pieces).subspan(at, n));
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(whole, openssl_ofb(key, nonce, data));
}

namespace {

// A record read piece by piece: pieces of the sizes in turn, over and over.
int read_in_pieces(std::span<const uint8_t> record, uint32_t ch, uint32_t id, uint32_t offset,
                   bool decrypt, const key16& cipher_key, const key16& tag_key,
                   const std::vector<uint32_t>& sizes, std::vector<uint8_t>& job) {
  job_record_reader reader;
  job_record_reader_start(reader, load_u32(record.data()), ch, id, offset, decrypt, cipher_key);
  size_t at = 0;
  for (size_t i = 0; at < record.size(); ++i) {
    const size_t n = std::min<size_t>(sizes[i % sizes.size()], record.size() - at);
    job_record_reader_take(reader, record.subspan(at, n));
    at += n;
  }
  return job_record_reader_finish(reader, CHANNEL_MAX_JOB_SIZE[ch], tag_key, job);
}

}  // namespace

// Records of an independent sender (OpenSSL cipher and tag, zlib deflate),
// read in pieces of odd and even sizes, give the job the whole-record
// decoder gives; a damaged body, tag or compressed stream gives the same
// refusal.
TEST(JobRecordReader, PiecesGiveWhatTheWholeRecordGives) {
  const key16 cipher_key = key_of(5), tag_key = key_of(6);
  const std::vector<std::vector<uint32_t>> piece_sizes = {
      {1}, {16}, {65536}, {7, 4096, 3, 100000}, {1u << 24}};
  const uint32_t id = 0x80000123u, offset = 0xFFFF0000u;
  struct case_ {
    uint32_t ch;
    uint8_t method;
    size_t size;
    bool text;
  };
  const case_ cases[] = {{6, 0, 300000, false}, {6, 1, 300000, true}, {2, 0, 1, false},
                         {3, 1, 2048, true},    {7, 0, 70001, false}, {0, 0, 500, false}};
  for (const case_& k : cases) {
    const auto job = k.text ? text_job(k.size) : random_job(k.size, uint32_t(k.size));
    const std::vector<uint8_t> payload = k.method == 0 ? job : zlib_raw_deflate(job);
    const bool encrypt = CHANNEL_ENCRYPTED[k.ch] != 0;
    const auto record =
        foreign_record(k.method, payload, k.ch, id, offset, encrypt, cipher_key, tag_key);
    // Damage: none, a body byte, the tag, and (deflate) a stream cut short
    // whose tag is right.
    std::vector<std::vector<uint8_t>> records = {record, record, record};
    records[1][4 + records[1].size() / 3] ^= 0x20;
    records[2].back() ^= 1;
    if (k.method == 1)
      records.push_back(foreign_record(1, std::span(payload).first(payload.size() / 2), k.ch, id,
                                       offset, encrypt, cipher_key, tag_key));
    for (size_t d = 0; d < records.size(); ++d) {
      std::vector<uint8_t> whole_job;
      const int whole = decode_job_record(records[d], k.ch, id, offset, encrypt,
                                          CHANNEL_MAX_JOB_SIZE[k.ch], cipher_key, tag_key,
                                          whole_job);
      EXPECT_EQ(whole, d == 0 ? 0 : d == 3 ? JOB_RECORD_BAD_BODY : JOB_RECORD_BAD_TAG);
      for (const auto& sizes : piece_sizes) {
        std::vector<uint8_t> got{9};
        const int r =
            read_in_pieces(records[d], k.ch, id, offset, encrypt, cipher_key, tag_key, sizes, got);
        EXPECT_EQ(r, whole) << "channel " << k.ch << " damage " << d << " piece " << sizes[0];
        EXPECT_EQ(got, whole_job) << "channel " << k.ch << " damage " << d;
        if (d == 0) {
          EXPECT_EQ(got, job);
        }
      }
    }
  }
}
