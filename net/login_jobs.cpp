// Builders and parsers of the login requests.
#include "net/login_jobs.h"

#include <cstring>

#include "core/little_endian.h"
#include "net/job_types.h"

void build_client_login(const client_login_request& r, std::span<uint8_t, CLIENT_LOGIN_SIZE> out) {
  store_u32(out.data(), r.type);
  store_u16(out.data() + 4, r.version);
  std::memcpy(out.data() + 6, r.user_signature, 16);
}

int parse_client_login(std::span<const uint8_t> job, client_login_request& r) {
  if (job.size() != CLIENT_LOGIN_SIZE) return -1;
  r.type = load_u32(job.data());
  r.version = load_u16(job.data() + 4);
  std::memcpy(r.user_signature, job.data() + 6, 16);
  return 0;
}

void build_public_key_request(const public_key_request& r,
                              std::span<uint8_t, PUBLIC_KEY_REQUEST_SIZE> out) {
  store_u32(out.data(), REQUEST_TYPE_PUBLIC_KEY);
  std::memcpy(out.data() + 4, r.public_key, 260);
  store_u32(out.data() + 264, r.extra);
  out[268] = r.appearance_kind;
}

int parse_public_key_request(std::span<const uint8_t> job, public_key_request& r) {
  if (job.size() != PUBLIC_KEY_REQUEST_SIZE) return -1;
  std::memcpy(r.public_key, job.data() + 4, 260);
  r.extra = load_u32(job.data() + 264);
  r.appearance_kind = job[268];
  return 0;
}

void build_login_challenge(const login_challenge& c, std::span<uint8_t, CHALLENGE_SIZE> out) {
  store_u32(out.data(), REPLY_TYPE_CHALLENGE);
  std::memcpy(out.data() + 4, c.sealed_secret, 256);
  store_u16(out.data() + 260, c.counter);
  std::memcpy(out.data() + 262, c.tokens, 48);
  store_u64(out.data() + 310, c.server_time);
}

int parse_login_challenge(std::span<const uint8_t> job, login_challenge& c) {
  if (job.size() != CHALLENGE_SIZE || load_u32(job.data()) != REPLY_TYPE_CHALLENGE) return -1;
  std::memcpy(c.sealed_secret, job.data() + 4, 256);
  c.counter = load_u16(job.data() + 260);
  std::memcpy(c.tokens, job.data() + 262, 48);
  c.server_time = load_u64(job.data() + 310);
  return 0;
}
