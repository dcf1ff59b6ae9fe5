// The avatar's appearance on the world thread: skins, shape and animation
// overrides set by the client (each named container checked, a missing one
// answered and remembered), the changes told to the avatar's near viewers,
// and the gate that keeps the scripts of worn objects parked until the
// clothes are complete.
#pragma once

#include <cstdint>
#include <span>

// The appearance record's animation descriptor (from a type-7 container).
struct animation_descriptor {
  uint8_t bytes[27] = {};
  uint32_t duration() const;
  bool looping() const { return bytes[9] != 0; }
};
// Versions 1 to 4 with their minimum lengths; anything else (another
// version, a short container) reads as zeros with the looping flag set.
animation_descriptor decode_animation_descriptor(std::span<const uint8_t> container);
// Zero signature or a container that is not stored: the looping zero
// descriptor. Inside the caller's transaction.
animation_descriptor get_animation_descriptor(const uint8_t signature[16]);

// Zero, or stored (its last-use stamp renewed); own transaction.
bool check_appearance_container(uint8_t type, const uint8_t signature[16]);

// Override slot bookkeeping shared with the script built-ins: source 0 is
// the user; a script's key hides the user's. The new effective signature
// is broadcast when it changed.
void set_animation_override(uint32_t source, const uint8_t key[16], uint32_t slot,
                            int32_t session);
// EVENT_TYPE_NEW_ANIMATION_OVERRIDE to the avatar, then its near viewers.
void broadcast_animation_override(const uint8_t key[16], uint32_t slot, int32_t session);
// Resumes the parked scripts of the worn objects once everything is known.
void resume_when_clothes_complete(int32_t session);

int treat_request_set_skin(std::span<const uint8_t> job, int32_t session, uint8_t channel);
int treat_request_set_shape(std::span<const uint8_t> job, int32_t session, uint8_t channel);
int treat_request_set_animation_override(std::span<const uint8_t> job, int32_t session,
                                         uint8_t channel);
int treat_request_all_clothes_sent(std::span<const uint8_t> job, int32_t session,
                                   uint8_t channel);
