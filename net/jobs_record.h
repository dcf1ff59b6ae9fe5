// The job record: how one job is written into a channel's stream and read
// back. The body is the method-byte form of the job (stored or deflate),
// encrypted on the encrypting channels with AES-128 in output-feedback mode
// under the job cipher key; the tag is made from SHA-256 of the nonce and the
// body as it travels, enciphered under the job tag key.
//
// Nonce (16 bytes, little-endian): u32 B, u32 the connection id as the
// sending side holds it, u32 the stream offset at which the record begins,
// u32 the channel. Binding the offset makes a replayed or moved record fail
// its tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/little_endian.h"
#include "net/crypto/aes.h"
#include "net/crypto/sha2.h"

inline constexpr size_t JOB_KEY_SIZE = 16;
inline constexpr size_t JOB_NONCE_SIZE = 16;

using job_key = std::span<const uint8_t, JOB_KEY_SIZE>;

// Outcomes of decode_job_record.
inline constexpr int JOB_RECORD_BAD_LENGTH = -1;  // length field not 1 .. largest job + 1
inline constexpr int JOB_RECORD_BAD_TAG = -2;     // the tag does not match
inline constexpr int JOB_RECORD_BAD_BODY = -3;    // the body does not decompress within the limit

void make_job_nonce(uint8_t nonce[JOB_NONCE_SIZE], uint32_t body_length, uint32_t sender_id,
                    uint32_t stream_offset, uint32_t channel);

// XORs body with the output-feedback key stream that starts from the
// encryption of the nonce; encryption and decryption are the same call.
void job_body_cipher(job_key key, const uint8_t nonce[JOB_NONCE_SIZE], std::span<uint8_t> body);

// The same key stream taken piece by piece: every piece but the last a
// multiple of 16 bytes long.
struct job_cipher_stream {
  aes_key_schedule schedule;
  uint8_t block[16];  // the last key-stream block made (the nonce at first)
};
void job_cipher_start(job_cipher_stream& stream, job_key key, const uint8_t nonce[JOB_NONCE_SIZE]);
void job_cipher_apply(job_cipher_stream& stream, std::span<uint8_t> body);

// The 8-byte tag of a 32-byte digest: X1 = AES(d[0..15]), X2 = AES(X1 ^ d[16..31]).
void job_tag(uint8_t tag[8], const uint8_t digest[32], job_key key);

// SHA-256 of nonce and body, then job_tag.
void job_record_tag(uint8_t tag[8], const uint8_t nonce[JOB_NONCE_SIZE],
                    std::span<const uint8_t> body, job_key key);

// Appends the whole record of job to out (B, body, tag) for a stream of the
// channel at stream_offset. job must hold at least one byte. encrypt says
// whether the body is enciphered (channel 0 and plain channel-7 links do not).
// Returns the record's length.
uint32_t encode_job_record(std::span<const uint8_t> job, uint32_t channel, uint32_t sender_id,
                           uint32_t stream_offset, bool encrypt, job_key cipher_key,
                           job_key tag_key, std::vector<uint8_t>& out);

// The record of encode_job_record, made in out the same way, and handed to
// emit in pieces as they become ready, in order: the first begins with the
// length field, the last ends with the tag, the others carry about piece
// body bytes each. A large job's first frames can then leave while the rest
// is still being enciphered. emit gets the record's whole length too and
// returns false to stop: out is then as before and the result 0.
using job_record_emit = std::function<bool(std::span<const uint8_t> piece, uint32_t length)>;
uint32_t encode_job_record_in_pieces(std::span<const uint8_t> job, uint32_t channel,
                                     uint32_t sender_id, uint32_t stream_offset, bool encrypt,
                                     job_key cipher_key, job_key tag_key,
                                     std::vector<uint8_t>& out, size_t piece,
                                     const job_record_emit& emit);

// Reads one complete record (exactly B + 12 bytes) taken from the stream at
// stream_offset. sender_id is the peer's id: the receiver's own id with
// bit 31 inverted. The decompressed job may not exceed max_job bytes (the
// channel's largest job); a body that would grow past it is refused before
// it is ever held. Returns 0 with the job, or a JOB_RECORD_ code with job
// empty.
[[nodiscard]] int decode_job_record(std::span<const uint8_t> record, uint32_t channel,
                                    uint32_t sender_id, uint32_t stream_offset, bool decrypt,
                                    uint32_t max_job, job_key cipher_key, job_key tag_key,
                                    std::vector<uint8_t>& job);

// The same on a record the caller lets go of: the body is deciphered where
// it lies, so that no copy of it is made.
[[nodiscard]] int decode_job_record_in_place(std::span<uint8_t> record, uint32_t channel,
                                             uint32_t sender_id, uint32_t stream_offset,
                                             bool decrypt, uint32_t max_job, job_key cipher_key,
                                             job_key tag_key, std::vector<uint8_t>& job);
// The method-byte body (after decryption) into the job; every non-zero method
// is read as deflate. 0, or a negative result of the decoder with job empty.
[[nodiscard]] int decode_job_body(std::span<const uint8_t> body, uint32_t max_job,
                                  std::vector<uint8_t>& job);

// One record read piece by piece as its bytes come in, each piece hashed
// and deciphered at once: at the end the same checks in the same order and
// the same job as decode_job_record_in_place on the whole record.
struct job_record_reader {
  std::vector<uint8_t> record;  // the bytes taken, the body deciphered as far as done
  uint32_t length = 0;          // of the whole record
  uint32_t body_done = 0;       // body bytes hashed and deciphered
  bool decrypt = false;
  uint8_t nonce[JOB_NONCE_SIZE];
  sha256_context context;
  job_cipher_stream stream;
};
// For a record of body_length (its length field, 1 .. max_job + 1) taken
// from the stream at stream_offset; the other arguments as for
// decode_job_record.
void job_record_reader_start(job_record_reader& reader, uint32_t body_length, uint32_t channel,
                             uint32_t sender_id, uint32_t stream_offset, bool decrypt,
                             job_key cipher_key);
// The record's next bytes, in order, never beyond its end.
void job_record_reader_take(job_record_reader& reader, std::span<const uint8_t> bytes);
// The same without a copy: room for the next n bytes, which the caller
// fills before calling job_record_reader_took.
std::span<uint8_t> job_record_reader_room(job_record_reader& reader, uint32_t n);
void job_record_reader_took(job_record_reader& reader);
// Bytes of the record taken so far.
inline uint32_t job_record_reader_taken(const job_record_reader& reader) {
  return uint32_t(reader.record.size());
}
// Once the whole record is taken: 0 with the job, or a JOB_RECORD_ code
// with job empty. The reader can then start again.
[[nodiscard]] int job_record_reader_finish(job_record_reader& reader, uint32_t max_job,
                                           job_key tag_key, std::vector<uint8_t>& job);

// The u32 body length of a record's first four bytes.
inline uint32_t job_record_length_field(const uint8_t bytes[4]) { return load_u32(bytes); }
