// The user's key pair: made once, on the first run, on a thread of its own,
// and kept in KEYS record 0 of INVENTORY.DB. The 16-byte user signature at
// the record's end names the user to every server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/crypto/rsa.h"
#include "net/crypto/wipe.h"

constexpr uint32_t user_key_bits = 1536;
constexpr uint32_t key_record_data_size = 1812;     // d of the KEYS row
constexpr uint32_t key_record_signature_at = 1796;  // after the stored private key
constexpr uint32_t key_record_public_size = 260;    // modulus then exponent

using key_record_data = std::span<uint8_t, key_record_data_size>;
using const_key_record_data = std::span<const uint8_t, key_record_data_size>;

// Key material that is wiped when it leaves scope, on every path.
template <typename T>
struct wiped {
  T value{};
  wiped() = default;
  wiped(const wiped&) = delete;
  wiped& operator=(const wiped&) = delete;
  ~wiped() { crypto_wipe(&value, sizeof(T)); }
};

// KEYS record 0 exists. A record that fails hash_user_public_key ends the
// process: the user's identity cannot be used any more.
bool key_pair_exists();
// Reads d of KEYS record 0: 0, -238 when missing, or another database code.
[[nodiscard]] int read_key_record(key_record_data out);
// A stored key record is complete and consistent: its seven numbers load,
// the modulus has at least 1024 bits, the private key passes the size
// check, the signature at 1796 is the one of the stored public key, and a
// random 32-byte secret encrypted with the public key decrypts with the
// private key to the same bytes.
bool check_key_record(const_key_record_data d);
// The start's name for the same check.
bool hash_user_public_key(const_key_record_data d);
// A key pair of bits bits: 1024 to 8192 in steps of 512, and no more than
// the record's 256-byte fields hold (2048); any other size returns -1 at
// once without a key. Failed attempts are repeated with new primes until
// one passes every round trip. 0.
[[nodiscard]] int generate_key_pair(uint32_t bits, rsa_public_key& public_key,
                                    rsa_private_key& private_key);
// A fresh 1536-bit key pair as d of a KEYS record, signature included;
// 0, or -1 when the key could not be stored.
[[nodiscard]] int make_key_record(key_record_data out);
// The thread's work: makes the key at once, waits (checking once a second)
// until name_is_valid says the profile holds a valid name, then inserts the
// record; an existing record 0 is accepted. 0, or a negative code.
[[nodiscard]] int generate_key_pair(bool (*name_is_valid)());
// generate_key_pair on a detached thread with profile_name_is_valid.
void start_key_generation();
// The profile's name passes validate_user_name.
bool profile_name_is_valid();

// What the key thread is doing, for the installation window (any thread).
enum key_generation_phase : int32_t {
  KEY_GENERATION_IDLE = 0,        // not started in this process
  KEY_GENERATION_MAKING = 1,      // searching primes
  KEY_GENERATION_WAITING_NAME = 2,  // made; stored once the profile has a valid name
  KEY_GENERATION_STORED = 3,
  KEY_GENERATION_FAILED = 4,
};
struct key_generation_progress {
  key_generation_phase phase;
  uint32_t attempts;  // key pairs tried (each with fresh primes)
  uint32_t seconds;   // since the generation started, frozen once made
};
key_generation_progress key_generation_status();
void reset_key_generation_status();  // tests
