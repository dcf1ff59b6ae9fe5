// A job record decoded piece by piece as its frames arrive, so that only the
// last piece is left to hash and decipher once the record is whole.
#include <algorithm>
#include <cstring>

#include "core/fatal.h"
#include "net/jobs.h"
#include "net/jobs_record.h"

namespace {

// Hashes and deciphers the body bytes taken so far: whole key-stream blocks
// while more of the body is to come, the rest once it is all in.
void advance_body(job_record_reader& r) {
  const uint32_t body_length = r.length - JOB_RECORD_FRAMING;
  const uint32_t have = uint32_t(std::min<size_t>(
      body_length, r.record.size() > JOB_RECORD_HEADER_SIZE
                       ? r.record.size() - JOB_RECORD_HEADER_SIZE
                       : 0));
  uint32_t end = have == body_length ? have : have & ~15u;
  if (end <= r.body_done) return;
  std::span<uint8_t> part(r.record.data() + JOB_RECORD_HEADER_SIZE + r.body_done,
                          end - r.body_done);
  // The tag covers the body as it travels: hash, then decipher.
  sha256_update(r.context, part);
  if (r.decrypt) job_cipher_apply(r.stream, part);
  r.body_done = end;
}

}  // namespace

void job_record_reader_start(job_record_reader& r, uint32_t body_length, uint32_t channel,
                             uint32_t sender_id, uint32_t stream_offset, bool decrypt,
                             job_key cipher_key) {
  r.record.clear();
  r.length = body_length + JOB_RECORD_FRAMING;
  r.body_done = 0;
  r.decrypt = decrypt;
  make_job_nonce(r.nonce, body_length, sender_id, stream_offset, channel);
  sha256_init(r.context);
  sha256_update(r.context, std::span<const uint8_t>(r.nonce, JOB_NONCE_SIZE));
  if (decrypt) job_cipher_start(r.stream, cipher_key, r.nonce);
  r.record.reserve(r.length);
}

std::span<uint8_t> job_record_reader_room(job_record_reader& r, uint32_t n) {
  const size_t at = r.record.size();
  if (n > r.length - at) fatal_check_failed("job record reader: overrun");
  r.record.resize(at + n);
  return {r.record.data() + at, n};
}

void job_record_reader_took(job_record_reader& r) { advance_body(r); }

void job_record_reader_take(job_record_reader& r, std::span<const uint8_t> bytes) {
  std::span<uint8_t> room = job_record_reader_room(r, uint32_t(bytes.size()));
  if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
  advance_body(r);
}

int job_record_reader_finish(job_record_reader& r, uint32_t max_job, job_key tag_key,
                             std::vector<uint8_t>& job) {
  job.clear();
  if (r.record.size() != r.length) fatal_check_failed("job record reader: record not whole");
  const uint32_t body_length = r.length - JOB_RECORD_FRAMING;
  if (load_u32(r.record.data()) != body_length || body_length < 1 ||
      body_length > uint64_t(max_job) + 1)
    return JOB_RECORD_BAD_LENGTH;
  uint8_t digest[32], tag[8];
  sha256_final(r.context, digest);
  job_tag(tag, digest, tag_key);
  // Constant-time compare: a tag is a secret-dependent value.
  uint8_t difference = 0;
  for (int k = 0; k < 8; k++) difference |= tag[k] ^ r.record[JOB_RECORD_HEADER_SIZE + body_length + k];
  if (difference != 0) return JOB_RECORD_BAD_TAG;
  const std::span<const uint8_t> body(r.record.data() + JOB_RECORD_HEADER_SIZE, body_length);
  if (decode_job_body(body, max_job, job) < 0) {
    job.clear();
    return JOB_RECORD_BAD_BODY;
  }
  return 0;
}
