// The login: three requests on channel 2 that make a connection a user of
// the world. REQUEST_TYPE_CLIENT_LOGIN names the version and the user's
// signature; an unknown user is asked for REQUEST_TYPE_PUBLIC_KEY; then the
// server sends REPLY_TYPE_CHALLENGE, 32 bytes of key material encrypted under
// the user's public key, which both ends install as the connection's job
// keys. Only the holder of the private key can then send an acceptable
// REQUEST_TYPE_RESPONSE, which creates or updates the user record, decides
// where the avatar arrives and ends in REPLY_TYPE_PROCEED (state 3).
//
// Every handler runs on the channel-2 thread and returns 0, or -1 to have
// the session disconnected.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "net/login_jobs.h"
#include "tables/object4_table.h"
#include "tables/signature2_table.h"

// Job sizes and the version live with the shared job layouts.
constexpr uint32_t URL_LIST_MAX_ENTRIES = 2000;
constexpr uint32_t BLOCKINGS_MAX_ENTRIES = 8;

// Clients up to this version take channel 7 without job encryption.
constexpr uint16_t LAST_PLAIN_CHANNEL7_VERSION = 211;

// The offsets of REQUEST_TYPE_RESPONSE live with the shared job layouts.

// The user record is a SIGNATURE2 row: tables/signature2_table.h.

// The session that supplies this server's next program file: -1 until a
// newer client announces one, back to -1 when that session closes.
extern std::atomic<int32_t> update_supplier_session;

// Handlers (registered in the channel-2 dispatch table).
[[nodiscard]] int handle_client_login(std::span<const uint8_t> job, int32_t session,
                                      uint8_t channel);
[[nodiscard]] int handle_public_key(std::span<const uint8_t> job, int32_t session, uint8_t channel);
[[nodiscard]] int handle_login_response(std::span<const uint8_t> job, int32_t session,
                                        uint8_t channel);

// Sends the challenge for the session's public key with the user's three
// tokens (48 bytes), installs the session keys and moves to state 2; -1
// when the stored key is unusable.
[[nodiscard]] int send_login_challenge(const uint8_t tokens[48], int32_t session, uint8_t channel);

// The first 16 bytes of the SHA-256 of the 260-byte public key record.
void compute_key_signature(const uint8_t public_key[260], uint8_t signature[16]);

// Moves the current name to the previous one and stores the wanted name
// (24 UTF-16 characters, up to the first zero) with the lowest free number,
// and the month stamp. Inside the caller's transaction.
void choose_user_name(uint8_t record[signature2_table::row_size], const uint8_t wanted[48]);
// Some user record has this name (52 bytes) as current or previous name.
bool user_name_in_use(const uint8_t name[signature2_table::name_size]);
// Keeps the last address and the lowest and highest addresses seen.
void note_user_address(uint8_t record[signature2_table::row_size], const uint8_t address[16]);
// Remembers the user as an alias in the user record of session other.
void record_alias(const uint8_t user[16], int32_t other);

// EVENT_TYPE_URL_LIST on channel 7, in its own transaction.
void send_server_list(int32_t session);
// A server's picture in the list: its stored photo container is kept in
// use, a missing one is asked of the session (EVENT_TYPE_SENDME_PHOTO on
// channel 4). Inside the caller's transaction.
void ensure_server_photo(int32_t session, const uint8_t signature[16]);
// EVENT_TYPE_BLOCKINGS on channel 2 (unless only_when_flagged and no entry
// has a flag); inside the caller's transaction.
void send_blockings(bool only_when_flagged, int32_t session);

// Deletes every BLOCKING row of the avatar; with log, each blocking object
// that still exists leaves a cheat-out in the domain of its area. A user
// who lost blockings is sent the list again. Inside the caller's transaction.
void cancel_user_blockings(bool log, const uint8_t signature[16]);
// The CHEATOUT row {domain of the object's area, unique time, object, local
// time as 14 digits, avatar}; nothing when the area has no domain.
void log_cheat_out(uint32_t object_id, const uint8_t object_row[object4_table::row_size],
                   const uint8_t signature[16]);
// The same for an area of the user's choice (object id 0: no object).
void log_cheat_out_in_area(uint32_t object_id, uint8_t x, uint8_t y, const uint8_t signature[16]);
// The first logged-in session of the user, or -1.
int32_t find_session_by_signature(const uint8_t signature[16]);
// EVENT_TYPE_BLOCKINGS to the logged-in session of the user, when there is one.
void send_blockings_to_user(const uint8_t signature[16]);

// The session's connection closed: it supplies no update any more.
void release_update_supplier(int32_t session);
// The chat line to every logged-in session that the server is about to be
// replaced, and their avatars' places saved; and the line that it is not.
void announce_server_upgrade();
void announce_server_upgrade_cancelled();

// Privileged tokens: a token t matches value j when AES-128 of t under the
// key t equals it. The values come from the setting "privileged_tokens" of
// section "settings": up to eight groups of 32 hexadecimal digits separated
// by commas or spaces, empty by default (no token matches). Read afresh at
// each login.
void match_privileged_tokens(const uint8_t tokens[128], uint8_t flags[8]);
// Parses the setting's text into up to eight values; the count, or -1 when
// the text is malformed (then no value is used).
[[nodiscard]] int parse_privileged_values(std::string_view text, uint8_t values[8][16]);

// The claimed server address text (up to 256 bytes, zero-ended) resolves to
// the 16-byte address the client says it reached. Numeric texts and
// bracketed IPv6 texts are taken as they stand; a name is resolved.
bool address_text_names_address(const uint8_t text[256], const uint8_t address[16]);

// The server day clock (inside a transaction), and the size of the program
// file the upgrade reply announces.
uint32_t login_day_clock(uint32_t units_per_day);
// Where the response takes the connection's peer address from (the
// process's transport unless a test sets its own).
struct net_address;
extern net_address (*login_peer_address)(uint32_t session);
uint32_t own_program_file_size();
