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

// Offsets in REQUEST_TYPE_RESPONSE.
namespace response_at {
constexpr size_t wanted_name = 4;  // 24 UTF-16 characters
constexpr size_t link_path = 52;   // 16 bytes of 8-bit text
constexpr size_t new_token = 68;
constexpr size_t token_number = 84;
constexpr size_t record_byte_126 = 85;
constexpr size_t sandbox = 86;
constexpr size_t over_21 = 87;
constexpr size_t experience = 88;
constexpr size_t address_text = 92;  // 256 bytes
constexpr size_t address_port = 348;
constexpr size_t server_address = 350;  // 16 bytes and a u16 port
constexpr size_t machine_identifier = 368;
constexpr size_t voice_setting = 384;
constexpr size_t privileged_tokens = 388;  // 8 x 16 bytes
constexpr size_t computer_name = 524;
constexpr size_t account = 540;
constexpr size_t home_servers = 556;  // 4 x 8 bytes
constexpr size_t client_kind = 588;
constexpr size_t minor_version = 590;
}  // namespace response_at

// Offsets in REPLY_TYPE_PROCEED.
namespace proceed_at {
constexpr size_t basic_info = 4;  // 104 bytes
constexpr size_t start_position = 108;  // packed position, 12 bytes
constexpr size_t start_heading = 120;
constexpr size_t avatar_state = 122;
constexpr size_t domain = 124;
constexpr size_t wallpaper = 128;
constexpr size_t pid = 144;  // 8 bytes
constexpr size_t pl_info_data = 152;  // 64 bytes
constexpr size_t privileges = 216;  // 8 bytes
// Privileged flag 3: the user is invisible.
constexpr size_t invisible_flag = 3;
constexpr size_t profile_stamp = 224;
constexpr size_t profile_key = 226;  // 16 bytes
constexpr size_t photo = 242;  // 16 bytes
constexpr size_t crash_report = 258;
constexpr size_t details_present = 262;
constexpr size_t server_name = 263;  // 64 bytes
constexpr size_t server_text = 327;  // 256 bytes
constexpr size_t server_picture = 583;  // 16 bytes
constexpr size_t detail_a = 599;
constexpr size_t detail_b = 600;
constexpr size_t detail_c = 601;  // u16
constexpr size_t domain_flag = 603;
}  // namespace proceed_at
static_assert(proceed_at::domain_flag + 1 == PROCEED_SIZE);
static_assert(response_at::minor_version + 2 == LOGIN_RESPONSE_SIZE);
