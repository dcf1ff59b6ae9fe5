// How the state of objects reaches the clients. A session sees an area once
// it has entered it (an AREA_NOTIF row); every change to an object of the
// area goes, as channel-6 events, to exactly the sessions that watch it, in
// ascending session order. The twelve area_object_event kinds carry the
// parts of objects whose change stamps are later than a given time; one
// builder call sends one job per kind, never one per object.
//
// Handlers put their events while they hold the channel's output
// (world/world_output.h) and release it only after their transaction ended,
// so the events of one request leave in one burst and the events of a
// rolled-back transaction never leave.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "world/world_records.h"

// The kinds, in the order a builder sends them.
enum object_event_kind : uint32_t {
  KIND_LOAD_OBJECTS_FIXED_PART,  // nr, u32 id, 15 placement bytes
  KIND_MOVE_OBJECTS_STATIC,      // nr, 15 placement bytes
  KIND_VEHICLE_OBJECTS,          // nr, vehicle byte
  KIND_OBJECT_ANIMATIONS,        // nr, 160 animation bytes
  KIND_CREATE_MESH_PARTS,        // nr, mesh count
  KIND_UPDATE_MESH_POSITION_STATIC,    // nr, i, 14 mesh placement bytes
  KIND_UPDATE_MESH_OPTION,             // nr, i, 32 option bytes
  KIND_UPDATE_MESH_TEXTURE_SIGNATURE,  // nr, i, 16
  KIND_MOVE_OBJECTS_DYNAMIC,           // nr, 16-byte move container
  KIND_UPDATE_MESH_SIGNATURE,          // nr, i, 16
  KIND_UPDATE_MESH_PARTICLE_SIGNATURE, // nr, i, 16
  KIND_OBJECT_SOUNDS,                  // nr, 20-byte sound block
  OBJECT_EVENT_KINDS
};

struct object_event_kind_info {
  uint32_t job_type;
  uint32_t entry_size;
};
const object_event_kind_info& object_event_kind_of(uint32_t kind);

// Header of an area_object_event: u32 type, then the area key.
constexpr uint32_t area_event_header = 6;
// The most entries of one kind in one event: what an area holds within its
// quota (every object and every mesh weighs at least 1; 8000 + 1000).
constexpr uint32_t max_area_event_entries = 9000;

// The twelve entry buffers of one builder. An entry past the limit of its
// kind is not added (counted in dropped) rather than overflow the job.
struct object_event_buffers {
  std::vector<uint8_t> kinds[OBJECT_EVENT_KINDS];  // entries only, no header
  uint32_t dropped = 0;
  object_event_buffers();
  uint32_t count(uint32_t kind) const;
  // Room for one more entry of the kind, or nullptr when the kind is full.
  uint8_t* add_entry(uint32_t kind);
  void clear();
};

// The OASh row of an object's animations is read from here (index "id").
constexpr uint32_t animation_block = 32;        // 160 bytes sent, from row offset 32
constexpr uint32_t animation_block_size = 160;
constexpr uint32_t animation_slots = 64;        // four 32-byte slots
constexpr uint32_t animation_slot_size = 32;

// Appends the object-level kinds (1 to 5, 9, 12) of a page-0 record whose
// stamps are later than since. A record flagged with animations whose
// OASh row is missing stops the process.
void collect_object_entries(object_event_buffers& b, const uint8_t page0[object_record_size],
                            int64_t since);
// Appends the mesh kinds (6, 7, 8, 10, 11) of mesh i of object nr.
void collect_mesh_entries(object_event_buffers& b, uint16_t nr, const uint8_t* mesh, uint8_t i,
                          int64_t since);
// Everything of one object: its record, mesh 0 and the meshes of its
// further pages (read from OBJECT4). A marker (exists 0) adds nothing.
void collect_object_state(object_event_buffers& b, const uint8_t page0[object_record_size],
                          int64_t since);

// Builds the job of one kind: header and entries.
std::vector<uint8_t> make_area_event(uint32_t kind, area_key area, const object_event_buffers& b);

// The session has an AREA_NOTIF row for the area.
bool session_watches_area(area_key area, int32_t session);
// The watchers of the area in ascending session order.
void list_area_watchers(area_key area, std::vector<int32_t>& out);
// A copy of the job for every watcher of the area, in ascending order.
void send_job_to_area_watchers(uint8_t channel, area_key area, std::span<const uint8_t> job);

// Every non-empty kind to the session in table order; the bytes put.
uint32_t send_collected_area_events(area_key area, int32_t session, uint8_t channel,
                                    const object_event_buffers& b);

// The events of one object whose parts changed after since: to every
// watcher of its area, or to one session.
void broadcast_object_state(uint8_t channel, const uint8_t page0[object_record_size],
                            int64_t since);
void send_object_state_to_session(uint8_t channel, int32_t session,
                                  const uint8_t page0[object_record_size], int64_t since);

// EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES with the record's one entry (102
// bytes), to every watcher or to one session.
constexpr uint32_t attributes_event_size = area_event_header + 2 + object_page0::attributes_size;
void send_object_attributes_event(uint8_t channel, const uint8_t page0[object_record_size]);
void send_object_attributes_to_session(uint8_t channel, int32_t session,
                                       const uint8_t page0[object_record_size]);
// EVENT_TYPE_EDIT_OBJECT (8 bytes): opens the object in the client's editor.
void send_edit_object(uint8_t channel, int32_t session, const uint8_t page0[object_record_size]);

// EVENT_TYPE_DELETE_OBJECTS: runs of consecutive numbers that no longer
// hold a live object (first, count); at most 4500 runs.
struct deleted_run {
  uint16_t first, count;
};
constexpr uint32_t max_deleted_runs = 4500;
std::vector<uint8_t> make_delete_objects_event(area_key area, std::span<const deleted_run> runs);

// EVENT_TYPE_OBJECT_ERROR (12 bytes): the refused request type and its code.
enum object_error_code : uint32_t {
  OBJECT_ERROR_QUOTA = 1,
  OBJECT_ERROR_NOT_ALLOWED = 2,
  OBJECT_ERROR_AREA_NOT_OPEN = 3,
  OBJECT_ERROR_NOT_FOUND = 4,
  OBJECT_ERROR_DELETED = 5,
  OBJECT_ERROR_BAD_MESH = 6,
  OBJECT_ERROR_MESH_LOCKED = 7,
  OBJECT_ERROR_PAYMENT = 9,
};
void send_object_error(uint8_t channel, int32_t session, uint32_t request_type, uint32_t code);
