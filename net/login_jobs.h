// The jobs of the login exchange on channel 2, written down once for both
// ends: their sizes, the protocol version, and builders and parsers of the
// requests the client sends. A parser refuses a job whose size is not its
// layout's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Job sizes.
constexpr size_t CLIENT_LOGIN_SIZE = 22;
constexpr size_t PUBLIC_KEY_REQUEST_SIZE = 269;
constexpr size_t LOGIN_RESPONSE_SIZE = 592;
constexpr size_t CLIENT_UPGRADE_NEEDED_SIZE = 8;
constexpr size_t SERVER_UPGRADE_NEEDED_SIZE = 6;
constexpr size_t PUBLIC_KEY_NEEDED_SIZE = 4;
constexpr size_t CHALLENGE_SIZE = 318;
constexpr size_t PROCEED_SIZE = 604;
constexpr size_t LINK_DOMAIN_BLOCK_SIZE = 341;
constexpr size_t URL_LIST_ENTRY_SIZE = 630;

// The client version both ends speak.
constexpr uint16_t LOGIN_CLIENT_VERSION = 305;

// REQUEST_TYPE_CLIENT_LOGIN (or its 32-bit variant): u32 type, u16 version,
// the 16-byte user signature.
struct client_login_request {
  uint32_t type;
  uint16_t version;
  uint8_t user_signature[16];
};
void build_client_login(const client_login_request& r, std::span<uint8_t, CLIENT_LOGIN_SIZE> out);
// 0, or -1 when the job is not of the layout's size.
[[nodiscard]] int parse_client_login(std::span<const uint8_t> job, client_login_request& r);

// REQUEST_TYPE_PUBLIC_KEY: u32 type, the 260-byte stored public key, a u32
// the client adds, and the appearance kind byte.
struct public_key_request {
  uint8_t public_key[260];
  uint32_t extra;
  uint8_t appearance_kind;
};
void build_public_key_request(const public_key_request& r,
                              std::span<uint8_t, PUBLIC_KEY_REQUEST_SIZE> out);
[[nodiscard]] int parse_public_key_request(std::span<const uint8_t> job, public_key_request& r);

// REPLY_TYPE_CHALLENGE: u32 type, the 256-byte secret sealed under the
// user's public key, u16 login counter, the user's three 16-byte tokens,
// u64 server time stamp.
struct login_challenge {
  uint8_t sealed_secret[256];
  uint16_t counter;
  uint8_t tokens[48];
  uint64_t server_time;
};
void build_login_challenge(const login_challenge& c, std::span<uint8_t, CHALLENGE_SIZE> out);
// 0, or -1 when the job is not of the layout's size or type.
[[nodiscard]] int parse_login_challenge(std::span<const uint8_t> job, login_challenge& c);
