// Records from a peer into the job record decoder: any bytes give a job
// within the channel's largest size or a refusal, never a crash or an
// unbounded allocation; a job the encoder wrote decodes back to itself.
//   byte 0   bits 0-2 channel, bit 3 decrypt, bit 4 encode the rest as a
//            job first (round trip)
//   byte 1   key variant
//   byte 2.. the record (or the job)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/jobs.h"
#include "net/jobs_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t ch = data[0] & 7;
  const bool decrypt = (data[0] & 8) != 0;
  uint8_t cipher_key[16], tag_key[16];
  for (int i = 0; i < 16; ++i) {
    cipher_key[i] = uint8_t(data[1] * (i + 1));
    tag_key[i] = uint8_t(data[1] ^ (i * 37));
  }
  std::span<const uint8_t> rest(data + 2, size - 2);
  std::vector<uint8_t> job;
  if (data[0] & 16) {
    if (rest.empty() || rest.size() > CHANNEL_MAX_JOB_SIZE[ch]) return 0;
    std::vector<uint8_t> record;
    encode_job_record(rest, ch, 0x80001234u, uint32_t(size * 977), decrypt, job_key(cipher_key),
                      job_key(tag_key), record);
    if (decode_job_record(record, ch, 0x80001234u, uint32_t(size * 977), decrypt,
                          CHANNEL_MAX_JOB_SIZE[ch], job_key(cipher_key), job_key(tag_key),
                          job) != 0)
      abort();
    if (job.size() != rest.size() || memcmp(job.data(), rest.data(), rest.size()) != 0) abort();
    return 0;
  }
  // A small limit as well as the channel's: the limit, not the input, bounds the output.
  const uint32_t limits[2] = {CHANNEL_MAX_JOB_SIZE[ch], 4096};
  for (uint32_t limit : limits) {
    const int r = decode_job_record(rest, ch, 7, 0, decrypt, limit, job_key(cipher_key),
                                    job_key(tag_key), job);
    if (r == 0 && job.size() > limit) abort();
    if (r != 0 && !job.empty()) abort();
  }
  // The tag keeps most bytes out; the body decoder alone sees them too.
  std::vector<uint8_t> body;
  if (decode_job_body(rest, 4096, body) == 0 && body.size() > 4096) abort();
  return 0;
}
