// Job records: method-byte body, output-feedback encryption, tag.
#include "net/jobs_record.h"

#include <cstring>

#include "core/fatal.h"
#include "core/little_endian.h"
#include "net/compress/compress.h"
#include "net/crypto/aes.h"
#include "net/crypto/sha2.h"
#include "net/jobs.h"

void make_job_nonce(uint8_t nonce[JOB_NONCE_SIZE], uint32_t body_length, uint32_t sender_id,
                    uint32_t stream_offset, uint32_t channel) {
  store_u32(nonce, body_length);
  store_u32(nonce + 4, sender_id);
  store_u32(nonce + 8, stream_offset);
  store_u32(nonce + 12, channel);
}

void job_cipher_start(job_cipher_stream& stream, job_key key, const uint8_t nonce[JOB_NONCE_SIZE]) {
  aes_expand_key(key, stream.schedule);
  memcpy(stream.block, nonce, 16);
}

void job_cipher_apply(job_cipher_stream& stream, std::span<uint8_t> body) {
  const aes_key_schedule& schedule = stream.schedule;
  for (size_t i = 0; i < body.size(); i += 16) {
    aes_encrypt(stream.block, stream.block, schedule, schedule.round_count);
    const size_t n = std::min<size_t>(16, body.size() - i);
    for (size_t k = 0; k < n; k++) body[i + k] ^= stream.block[k];
  }
}

void job_body_cipher(job_key key, const uint8_t nonce[JOB_NONCE_SIZE], std::span<uint8_t> body) {
  job_cipher_stream stream;
  job_cipher_start(stream, key, nonce);
  job_cipher_apply(stream, body);
}

void job_tag(uint8_t tag[8], const uint8_t digest[32], job_key key) {
  aes_key_schedule schedule;
  aes_expand_key(key, schedule);
  uint8_t x[16];
  aes_encrypt(digest, x, schedule, schedule.round_count);
  for (int k = 0; k < 16; k++) x[k] ^= digest[16 + k];
  aes_encrypt(x, x, schedule, schedule.round_count);
  memcpy(tag, x, 8);
}

void job_record_tag(uint8_t tag[8], const uint8_t nonce[JOB_NONCE_SIZE],
                    std::span<const uint8_t> body, job_key key) {
  sha256_context context;
  sha256_init(context);
  sha256_update(context, std::span<const uint8_t>(nonce, JOB_NONCE_SIZE));
  sha256_update(context, body);
  uint8_t digest[32];
  sha256_final(context, digest);
  job_tag(tag, digest, key);
}

namespace {

// Body bytes enciphered and hashed in one go while they are in the cache.
constexpr size_t cached_piece = 65536;

}  // namespace

uint32_t encode_job_record_in_pieces(std::span<const uint8_t> job, uint32_t channel,
                                     uint32_t sender_id, uint32_t stream_offset, bool encrypt,
                                     job_key cipher_key, job_key tag_key,
                                     std::vector<uint8_t>& out, size_t piece,
                                     const job_record_emit& emit) {
  if (job.empty() || job.size() > UINT32_MAX - JOB_RECORD_MAX_EXTRA) fatal_check_failed("job size");
  size_t start = out.size();
  out.resize(start + job.size() + JOB_RECORD_MAX_EXTRA);
  std::span<uint8_t> body_area(out.data() + start + JOB_RECORD_HEADER_SIZE, job.size() + 1);
  uint32_t body_length = 0;
  compress_job_body(job, body_area, body_length);
  std::span<uint8_t> body = body_area.first(body_length);
  uint8_t* record = out.data() + start;
  store_u32(record, body_length);
  const uint32_t length = body_length + JOB_RECORD_FRAMING;
  uint8_t nonce[JOB_NONCE_SIZE];
  make_job_nonce(nonce, body_length, sender_id, stream_offset, channel);
  job_cipher_stream stream;
  if (encrypt) job_cipher_start(stream, cipher_key, nonce);
  sha256_context context;
  sha256_init(context);
  sha256_update(context, std::span<const uint8_t>(nonce, JOB_NONCE_SIZE));
  // Pieces of whole key-stream blocks; what is done is handed on once it
  // comes to a piece.
  const size_t step = std::max<size_t>(16, std::min(piece, cached_piece) & ~size_t(15));
  const size_t hand_on = std::max<size_t>(16, piece & ~size_t(15));
  size_t done = 0, emitted = 0;
  auto give = [&](size_t end) {
    const bool go = emit(std::span<const uint8_t>(record + emitted, end - emitted), length);
    emitted = end;
    return go;
  };
  while (done < body_length) {
    std::span<uint8_t> part = body.subspan(done, std::min<size_t>(step, body_length - done));
    if (encrypt) job_cipher_apply(stream, part);
    sha256_update(context, part);
    done += part.size();
    const size_t end = JOB_RECORD_HEADER_SIZE + done;
    if (emit && done < body_length && end - emitted >= hand_on && !give(end)) {
      out.resize(start);
      return 0;
    }
  }
  uint8_t digest[32];
  sha256_final(context, digest);
  job_tag(record + JOB_RECORD_HEADER_SIZE + body_length, digest, tag_key);
  out.resize(start + length);
  record = out.data() + start;
  if (emit && !give(length)) {
    out.resize(start);
    return 0;
  }
  return length;
}

uint32_t encode_job_record(std::span<const uint8_t> job, uint32_t channel, uint32_t sender_id,
                           uint32_t stream_offset, bool encrypt, job_key cipher_key,
                           job_key tag_key, std::vector<uint8_t>& out) {
  return encode_job_record_in_pieces(job, channel, sender_id, stream_offset, encrypt, cipher_key,
                                     tag_key, out, SIZE_MAX, nullptr);
}

int decode_job_body(std::span<const uint8_t> body, uint32_t max_job, std::vector<uint8_t>& job) {
  return decompress_method_byte_form(body, max_job, job);
}

namespace {

// The checks of a record and its tag; 0 with the nonce, or a JOB_RECORD_ code.
int check_job_record(std::span<const uint8_t> record, uint32_t channel, uint32_t sender_id,
                     uint32_t stream_offset, uint32_t max_job, job_key tag_key,
                     uint8_t nonce[JOB_NONCE_SIZE]) {
  if (record.size() < JOB_RECORD_FRAMING + 1) return JOB_RECORD_BAD_LENGTH;
  uint32_t body_length = job_record_length_field(record.data());
  if (body_length < 1 || body_length > uint64_t(max_job) + 1 ||
      record.size() != uint64_t(body_length) + JOB_RECORD_FRAMING)
    return JOB_RECORD_BAD_LENGTH;
  std::span<const uint8_t> body = record.subspan(JOB_RECORD_HEADER_SIZE, body_length);
  make_job_nonce(nonce, body_length, sender_id, stream_offset, channel);
  uint8_t tag[8];
  job_record_tag(tag, nonce, body, tag_key);
  // Constant-time compare: a tag is a secret-dependent value.
  uint8_t difference = 0;
  for (int k = 0; k < 8; k++)
    difference |= tag[k] ^ record[JOB_RECORD_HEADER_SIZE + body_length + k];
  return difference != 0 ? JOB_RECORD_BAD_TAG : 0;
}

}  // namespace

int decode_job_record_in_place(std::span<uint8_t> record, uint32_t channel, uint32_t sender_id,
                               uint32_t stream_offset, bool decrypt, uint32_t max_job,
                               job_key cipher_key, job_key tag_key, std::vector<uint8_t>& job) {
  job.clear();
  uint8_t nonce[JOB_NONCE_SIZE];
  const int checked =
      check_job_record(record, channel, sender_id, stream_offset, max_job, tag_key, nonce);
  if (checked != 0) return checked;
  std::span<uint8_t> body =
      record.subspan(JOB_RECORD_HEADER_SIZE, record.size() - JOB_RECORD_FRAMING);
  if (decrypt) job_body_cipher(cipher_key, nonce, body);
  if (decode_job_body(body, max_job, job) < 0) {
    job.clear();
    return JOB_RECORD_BAD_BODY;
  }
  return 0;
}

int decode_job_record(std::span<const uint8_t> record, uint32_t channel, uint32_t sender_id,
                      uint32_t stream_offset, bool decrypt, uint32_t max_job, job_key cipher_key,
                      job_key tag_key, std::vector<uint8_t>& job) {
  job.clear();
  uint8_t nonce[JOB_NONCE_SIZE];
  const int checked =
      check_job_record(record, channel, sender_id, stream_offset, max_job, tag_key, nonce);
  if (checked != 0) return checked;
  std::span<const uint8_t> body =
      record.subspan(JOB_RECORD_HEADER_SIZE, record.size() - JOB_RECORD_FRAMING);
  int rc;
  if (decrypt) {
    std::vector<uint8_t> clear(body.begin(), body.end());
    job_body_cipher(cipher_key, nonce, clear);
    rc = decode_job_body(clear, max_job, job);
  } else {
    rc = decode_job_body(body, max_job, job);
  }
  if (rc < 0) {
    job.clear();
    return JOB_RECORD_BAD_BODY;
  }
  return 0;
}
