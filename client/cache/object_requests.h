// The small senders of the object editor's requests: open an object, create
// one, list an area's objects with their attributes, reload an area in the
// collision world, and a script's listing. An object request waits for its
// answer in edit_object_state.awaited_request (client/ui/edit_object_state.h);
// while one waits, no other opening or creation is sent.
#pragma once

#include <cstdint>
#include <span>

#include "client/session/own_position.h"

inline constexpr size_t open_object_job_size = 8;
inline constexpr size_t create_object_job_size = 21;
inline constexpr size_t area_object_list_job_size = 14;
inline constexpr size_t listing_job_size = 12;

// Where the requests go: the channel of the server session. Tests replace it.
extern void (*object_request_put_job)(uint8_t channel, std::span<const uint8_t> job);

// True while an object request waits for its answer.
bool object_request_pending();

// What the opener asked for, for the window that opens on the answer.
struct open_object_wish {
  uint32_t mode = 0;
  uint32_t argument = 0;
};
open_object_wish get_open_object_wish();

// REQUEST_TYPE_OPEN_OBJECT {u32 object id} on channel 6, marked awaited:
// 0, or -1 (nothing sent) while another object request waits.
int request_open_object(uint32_t object_id, uint32_t mode, uint32_t argument);
// REQUEST_TYPE_CREATE_OBJECT {u16 area, 6-byte rez position, 8-byte
// identity rotation, i8 level} at the target's place, marked awaited: 0,
// or -1 (nothing sent) while another waits or when the target lies outside
// its area.
int request_create_object(const world_position& target);
// REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES {u16 area, i64 stamp of the
// last attribute load, 0 when never loaded} on the given channel. Marked
// awaited when no other request waits, so that its answer opens the List
// Objects window.
void request_area_object_list(uint16_t area, uint8_t channel);
// The collision world lists the area's objects again (area command 1).
void queue_area_reload(uint16_t area);
// The listing's two parameters (object id, item number), stored by the
// window that asks, then REQUEST_TYPE_GET_LISTING with them on channel 6.
void set_listing_parameters(uint32_t object_id, uint32_t item_number);
void request_listing();
