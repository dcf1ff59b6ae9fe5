// Login cryptography: the server makes a 32-byte login secret, sends it
// RSA-encrypted under the user's public key as the challenge, and both ends
// install the same bytes as the connection's two job keys (bytes 0..15 the
// job cipher key, 16..31 the job tag key). Only a client that holds the
// private key can produce a valid job on an encrypting channel afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t LOGIN_SECRET_SIZE = 32;
inline constexpr size_t LOGIN_CHALLENGE_SIZE = 256;
inline constexpr size_t USER_SIGNATURE_SIZE = 16;

using login_secret = std::span<const uint8_t, LOGIN_SECRET_SIZE>;

// 16 random bytes, then the user's signature encrypted under a second set of
// 16 random bytes that is forgotten at once.
void make_login_secret(std::span<const uint8_t, USER_SIGNATURE_SIZE> user_signature,
                       std::span<uint8_t, LOGIN_SECRET_SIZE> secret);

// Server: the challenge for a stored public key (260 bytes: 256-byte
// little-endian modulus, u32 exponent), as 256 little-endian bytes. -1, with
// the challenge zeroed, for a malformed key or one that is too small
// (under 1024 bits, exponent under 3): the login then fails.
[[nodiscard]] int make_login_challenge(std::span<const uint8_t> stored_public_key,
                                       login_secret secret,
                                       std::span<uint8_t, LOGIN_CHALLENGE_SIZE> challenge);

// Client: the secret carried by a challenge, with the stored private key
// (1796 bytes). -1 when the key does not load or the RSA step fails. The
// padding carries no check: a wrong key still gives 32 bytes, whose jobs the
// server then refuses by their tags.
[[nodiscard]] int recover_login_secret(std::span<const uint8_t> stored_private_key,
                                       std::span<const uint8_t, LOGIN_CHALLENGE_SIZE> challenge,
                                       std::span<uint8_t, LOGIN_SECRET_SIZE> secret);

// The two job keys of a secret.
void split_login_secret(login_secret secret, uint8_t cipher_key[16], uint8_t tag_key[16]);

struct net_transport;

// Installs the two job keys of a login secret on a connection (bytes 0..15
// the job cipher key, 16..31 the job tag key); every later job of an
// encrypting channel of the session uses them. No check of the session's
// state: a slot past the table is ignored.
void set_session_keys(net_transport& t, uint32_t session, login_secret secret);
void set_session_keys(uint32_t session, login_secret secret);
