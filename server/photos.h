// Photos: content containers of type 11 ("PHO") that profiles and domains
// refer to. Clients store them (channel 2 or 4) and fetch them by their
// signature (channel 4); a server asks a client for a photo it lacks.
//
// A photo is stored only under its own signature, the first 16 bytes of the
// SHA-256 digest of its bytes, so that no sender can put other bytes under
// a known photo's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "world/world.h"

constexpr size_t PHOTO_MAX_BYTES = 1048576;
constexpr size_t PHOTO_PUT_HEADER = 20;   // u32 type, 16-byte signature
constexpr size_t PHOTO_REPLY_HEADER = 24;  // u32 type, u32 tag, 16-byte signature

// The photo container store, in the stored page layout of every container
// (CONTAINER2 pages of (type, signature, level 0, page), with the reference
// count, last use and length in page 0). All inside the caller's transaction.
bool photo_container_stored(const uint8_t signature[16]);
// true when new; a new photo has no reference and is queued for deletion
// (ASYNC_DELETE3) until something refers to it. A photo already stored only
// has its last use refreshed.
bool store_photo_container(const uint8_t signature[16], std::span<const uint8_t> bytes);
std::vector<uint8_t> retrieve_photo_container(const uint8_t signature[16]);
// One reference more or less on a stored photo; at 0 it is queued for
// deletion. A zero signature is none.
void update_photo_references(const uint8_t signature[16], bool add);

[[nodiscard]] int treat_request_put_photo2(std::span<const uint8_t> job, int32_t session,
                                           uint8_t channel);
[[nodiscard]] int treat_request_put_photo4(std::span<const uint8_t> job, int32_t session,
                                           uint8_t channel);
[[nodiscard]] int treat_request_sendme_photo(std::span<const uint8_t> job, int32_t session,
                                             uint8_t channel);
[[nodiscard]] int treat_reply_get_photo(std::span<const uint8_t> job, int32_t session,
                                        uint8_t channel);
[[nodiscard]] int treat_request_get_photo(std::span<const uint8_t> job, int32_t session,
                                          uint8_t channel);
