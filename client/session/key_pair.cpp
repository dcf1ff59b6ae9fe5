// Key pair generation and the KEYS record.
#include "client/session/key_pair.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/app/client_settings.h"
#include "core/fatal.h"
#include "core/os_services.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/crypto/rsa.h"
#include "net/crypto/sha2.h"
#include "tables/inventory_keys_table.h"
#include "tables/schema_client.h"

static_assert(inventory_keys_table::d.size == key_record_data_size);
static_assert(key_record_signature_at == RSA_STORED_PRIVATE_KEY_SIZE);
static_assert(key_record_signature_at + 16 == key_record_data_size);

namespace {

constexpr int err_not_found = -238;
constexpr int err_duplicate = -231;
constexpr uint32_t key_bits_min = 1024, key_bits_max = 8192, key_bits_step = 512;
// The stored form holds numbers of 256 bytes.
constexpr uint32_t key_bits_storable = 8 * RSA_STORED_FIELD_SIZE;

int keys_table() { return inventory_tables[inventory_row::KEYS]; }

// Written by the key thread, read by the installation window.
std::atomic<int32_t> progress_phase{KEY_GENERATION_IDLE};
std::atomic<uint32_t> progress_attempts{0};
std::atomic<int64_t> progress_started{0};
std::atomic<int64_t> progress_made{0};  // 0 until the key is made

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void set_phase(key_generation_phase phase) { progress_phase = phase; }

// A KEYS row or its d, wiped when it leaves scope.
struct wiped_bytes {
  std::vector<uint8_t> bytes;
  explicit wiped_bytes(size_t n) : bytes(n, 0) {}
  ~wiped_bytes() { crypto_wipe(bytes.data(), bytes.size()); }
};

}  // namespace

int read_key_record(key_record_data out) {
  wiped_bytes row(inventory_keys_table::row_size);
  inventory_keys_table::set_nr(row.bytes.data(), 0);
  int rc = db_retrieve(keys_table(), row.bytes, db_equal, "PRIMARY");
  if (rc == 0)
    std::memcpy(out.data(), row.bytes.data() + inventory_keys_table::d.offset,
                key_record_data_size);
  return rc;
}

bool check_key_record(const_key_record_data d) {
  wiped<rsa_public_key> pub;
  wiped<rsa_private_key> priv;
  if (load_rsa_private_key(d.first<RSA_STORED_PRIVATE_KEY_SIZE>(), pub.value, priv.value) != 0)
    return false;
  if (!rsa_key_is_large_enough(pub.value) || bignum_bit_length(pub.value.modulus) < key_bits_min ||
      !rsa_private_key_is_valid(priv.value))
    return false;
  uint8_t signature[16];
  sha256_of_buffer(d.first<key_record_public_size>(), signature);
  if (std::memcmp(signature, d.data() + key_record_signature_at, 16) != 0) return false;
  wiped<std::array<uint8_t, RSA_SECRET_SIZE>> secret, back;
  random_bytes(secret.value.data(), secret.value.size());
  wiped<big_number> number;
  if (rsa_make_random_secret(secret.value, number.value, pub.value) != 0) return false;
  if (rsa_recover_random_secret(number.value, back.value, priv.value) != 0) return false;
  return std::memcmp(secret.value.data(), back.value.data(), RSA_SECRET_SIZE) == 0;
}

bool hash_user_public_key(const_key_record_data d) { return check_key_record(d); }

int generate_key_pair(uint32_t bits, rsa_public_key& public_key, rsa_private_key& private_key) {
  if (bits < key_bits_min || bits > key_bits_max || bits % key_bits_step != 0) return -1;
  if (bits > key_bits_storable) {
    trace_printf("error: generate_key_pair() : %u bits do not fit the key record\n", bits);
    return -1;
  }
  // Each attempt searches new primes; an attempt fails only by chance.
  for (;;) {
    progress_attempts.fetch_add(1);
    if (make_rsa_key_pair(bits, public_key, private_key) == 0) return 0;
  }
}

bool key_pair_exists() {
  wiped_bytes d(key_record_data_size);
  int rc = read_key_record(key_record_data(d.bytes.data(), key_record_data_size));
  if (rc == err_not_found) return false;
  if (rc != 0) {
    trace_printf("error: key_pair_exists() : read KEYS rc=%d\n", rc);
    fatal_check_failed("KEYS record unreadable");
  }
  bool good = hash_user_public_key(const_key_record_data(d.bytes.data(), key_record_data_size));
  if (!good) {
    trace_printf("error: key_pair_exists() : the KEYS record fails its check\n");
    fatal_check_failed("KEYS record damaged");
  }
  return true;
}

int make_key_record(key_record_data out) {
  std::fill(out.begin(), out.end(), uint8_t(0));
  wiped<rsa_public_key> pub;
  wiped<rsa_private_key> priv;
  if (generate_key_pair(user_key_bits, pub.value, priv.value) != 0) return -1;
  if (store_rsa_private_key(pub.value, priv.value, out.first<RSA_STORED_PRIVATE_KEY_SIZE>()) != 0)
    return -1;
  sha256_of_buffer(out.first<key_record_public_size>(), out.data() + key_record_signature_at);
  return 0;
}

bool profile_name_is_valid() {
  std::array<uint8_t, user_profile_size> p;
  if (read_user_profile(p) != 0) return false;
  std::u16string name;
  for (uint32_t i = 0; i < user_name_length; ++i)
    name.push_back(char16_t(load_u16(p.data() + 12 + 2 * i)));
  return validate_user_name(false, name);
}

int generate_key_pair(bool (*name_is_valid)()) {
  if (progress_phase != KEY_GENERATION_MAKING) {  // not through start_key_generation
    progress_attempts = 0;
    progress_made = 0;
    progress_started = steady_ms();
    set_phase(KEY_GENERATION_MAKING);
  }
  wiped_bytes row(inventory_keys_table::row_size);
  key_record_data d(row.bytes.data() + inventory_keys_table::d.offset, key_record_data_size);
  int rc = make_key_record(d);
  if (rc == 0 && !check_key_record(d)) rc = -1;
  if (rc != 0) {
    trace_printf("error: generate_key_pair() : the new key fails its check\n");
    set_phase(KEY_GENERATION_FAILED);
    return rc;
  }
  progress_made = steady_ms();
  trace_printf("info: key pair made after %u attempts\n", progress_attempts.load());
  // Stored only once the profile names the user.
  set_phase(KEY_GENERATION_WAITING_NAME);
  while (!name_is_valid()) std::this_thread::sleep_for(std::chrono::seconds(1));
  inventory_keys_table::set_nr(row.bytes.data(), 0);
  rc = db_insert(keys_table(), row.bytes);
  if (rc == err_duplicate) rc = 0;
  if (rc != 0) {
    trace_printf("error: generate_key_pair() : insert KEYS rc=%d\n", rc);
    set_phase(KEY_GENERATION_FAILED);
    return rc;
  }
  trace_printf("info: key pair stored\n");
  set_phase(KEY_GENERATION_STORED);
  return 0;
}

key_generation_progress key_generation_status() {
  key_generation_progress p{};
  p.phase = key_generation_phase(progress_phase.load());
  p.attempts = progress_attempts;
  if (p.phase != KEY_GENERATION_IDLE) {
    int64_t made = progress_made;
    int64_t end = made != 0 ? made : steady_ms();
    p.seconds = uint32_t(std::max<int64_t>(0, end - progress_started) / 1000);
  }
  return p;
}

void reset_key_generation_status() {
  progress_phase = KEY_GENERATION_IDLE;
  progress_attempts = 0;
  progress_started = 0;
  progress_made = 0;
}

void start_key_generation() {
  // The installation window shows the search from its first paint.
  progress_attempts = 0;
  progress_made = 0;
  progress_started = steady_ms();
  set_phase(KEY_GENERATION_MAKING);
  std::thread([] {
    if (generate_key_pair(profile_name_is_valid) != 0) fatal_check_failed("key pair generation");
  }).detach();
}
