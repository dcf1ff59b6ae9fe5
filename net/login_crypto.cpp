// Login secret, challenge and its recovery.
#include "net/login_crypto.h"

#include <cstring>

#include "core/os_services.h"
#include "net/crypto/aes.h"
#include "net/crypto/bignum.h"
#include "net/crypto/rsa.h"
#include "net/connections.h"
#include "net/transport.h"

namespace {

// Key material leaves the stack zeroed; volatile keeps the stores.
void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

}  // namespace

void make_login_secret(std::span<const uint8_t, USER_SIGNATURE_SIZE> user_signature,
                       std::span<uint8_t, LOGIN_SECRET_SIZE> secret) {
  random_bytes(secret.first(16));
  uint8_t key[16];
  random_bytes(key, sizeof key);
  aes_encrypt_block(secret.data() + 16, user_signature.data(), key);
  wipe(key, sizeof key);
}

int make_login_challenge(std::span<const uint8_t> stored_public_key, login_secret secret,
                         std::span<uint8_t, LOGIN_CHALLENGE_SIZE> challenge) {
  memset(challenge.data(), 0, challenge.size());
  rsa_public_key key;
  if (load_rsa_public_key(stored_public_key, key) != 0) return -1;
  if (!rsa_key_is_large_enough(key)) return -1;
  big_number number;
  if (rsa_make_random_secret(secret, number, key) != 0) return -1;
  bignum_to_bytes_padded(number, challenge);
  return 0;
}

int recover_login_secret(std::span<const uint8_t> stored_private_key,
                         std::span<const uint8_t, LOGIN_CHALLENGE_SIZE> challenge,
                         std::span<uint8_t, LOGIN_SECRET_SIZE> secret) {
  memset(secret.data(), 0, secret.size());
  rsa_public_key public_key;
  rsa_private_key private_key;
  int rc = -1;
  if (load_rsa_private_key(stored_private_key, public_key, private_key) == 0) {
    big_number number;
    bignum_from_bytes(challenge, number);
    rc = rsa_recover_random_secret(number, secret, private_key) == 0 ? 0 : -1;
  }
  wipe(&private_key, sizeof private_key);
  return rc;
}

void split_login_secret(login_secret secret, uint8_t cipher_key[16], uint8_t tag_key[16]) {
  memcpy(cipher_key, secret.data(), 16);
  memcpy(tag_key, secret.data() + 16, 16);
}

void set_session_keys(net_transport& t, uint32_t session, login_secret secret) {
  if (session >= CONNECTION_SLOTS) return;
  uint8_t cipher_key[16], tag_key[16];
  split_login_secret(secret, cipher_key, tag_key);
  // Published under the keys' own lock: other channels' threads read them
  // for every job of the session, the login may run while they do.
  t.connections[session].job_keys.store(cipher_key, tag_key);
  wipe(cipher_key, sizeof cipher_key);
  wipe(tag_key, sizeof tag_key);
}

void set_session_keys(uint32_t session, login_secret secret) {
  set_session_keys(net_process_transport(), session, secret);
}
