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

void build_public_key_request(const public_key_request& r, std::span<uint8_t, PUBLIC_KEY_REQUEST_SIZE> out) {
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
