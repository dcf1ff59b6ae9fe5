// The server's answers to appearance requests that name containers it does
// not hold (the UNKNOWN events): the container goes up with
// REQUEST_TYPE_PUT_CONTAINER and the request again. And the invitations of
// other avatars to a shared animation, shown in five windows 4000..4004.
// cnet6 thread; the skin and shape uploads take the appearance threads'
// busy flags (client/session/appearance.h).
#pragma once

#include <cstdint>
#include <span>

// Handlers of channel 6 (lengths checked by the dispatch table). 0, or -1
// for a skin layer above 5 or an override slot above 8 (the server names
// only what the client sent: a protocol fault, the session is dropped).
int treat_event_skin_unknown(uint8_t channel, int32_t session, std::span<const uint8_t> job);
int treat_event_shape_unknown(uint8_t channel, int32_t session, std::span<const uint8_t> job);
int treat_event_animation_override_unknown(uint8_t channel, int32_t session,
                                           std::span<const uint8_t> job);
int treat_event_personal_animation_unknown(uint8_t channel, int32_t session,
                                           std::span<const uint8_t> job);
int treat_event_ask_authorization_personal_animation(uint8_t channel, int32_t session,
                                                     std::span<const uint8_t> job);

// The invitation slots: {state 0 free, 1 shown, 2 withdrawn; id; key}; slot
// i is dialog 4000 + i.
inline constexpr uint32_t invitation_slot_count = 5;
inline constexpr int32_t invitation_first_dialog = 4000;
struct invitation_slot {
  uint32_t state = 0;
  uint8_t id[16] = {};
  uint16_t key = 0;
};
// A copy of slot i, for its window.
invitation_slot get_invitation_slot(uint32_t i);
// The window of slot i is done with it (accepted or closed): free again.
void free_invitation_slot(uint32_t i);
void clear_invitation_slots();
