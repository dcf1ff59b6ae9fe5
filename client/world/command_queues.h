// The world queues: the network threads' changes to the collision world
// (area commands) and to the scene world (object commands), carried to the
// render thread, which alone changes the worlds; and the world jobs, the
// server's jobs for the client world and the windows. A producer
// fills a record completely and pushes it; pushing hands the record and
// everything it owns to the queue. The render thread drains each queue once
// a frame, in push order, within a time budget.
//
// Lock: each queue's own (a locked_queue), held only for the link
// operation; producers on the channel-0, -6 and -7 threads, the render
// thread the only consumer.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "client/world/drawn_mesh.h"
#include "core/locked_queue.h"
#include "image/pixel_image.h"
#include "scene/animation_data.h"
#include "scene/collision_tree.h"
#include "scene/move_buffer.h"

struct world_area {
  uint8_t area_x, area_z;  // key area_x + 256 area_z
};

struct domain_key {
  uint32_t domain_id;
  uint32_t rights_domain_id;
  uint8_t area_status;
};

struct object_range {
  world_area area;
  uint16_t first_object;
  uint16_t count;
};

inline constexpr int CACHED_OBJECT_ROW_SIZE = 500;
inline constexpr int CACHED_MESH_ENTRIES = 32;
inline constexpr int CACHED_MESH_ENTRY_SIZE = 96;
inline constexpr int OBJECT_SHAPE_ROW_SIZE = 448;
inline constexpr int VEHICLE_RECORD_SIZE = 270;

// An object's page-0 cache row and its mesh entries.
struct cached_object {
  uint8_t row[CACHED_OBJECT_ROW_SIZE];
  uint8_t mesh_entries[CACHED_MESH_ENTRIES][CACHED_MESH_ENTRY_SIZE];
};

using container_signature = std::array<uint8_t, 16>;

// Area command kinds (the collision world).
enum area_command_kind : uint32_t {
  AREA_ENTER = 0,
  AREA_LISTED = 1,
  AREA_DOMAIN_CHANGED = 2,
  AREA_REMOVE_OBJECTS = 3,
  AREA_OBJECT_LOADED = 4,
  AREA_COLLISION_MESH_READY = 5,
  AREA_LEAVE = 6,
};

// Object command kinds (the scene world).
enum object_command_kind : uint32_t {
  OBJECT_ENTER_AREA = 0,
  OBJECT_AREA_DOMAIN_CHANGED = 1,
  OBJECT_DOMAIN_FLAG_A = 2,
  OBJECT_DOMAIN_FLAG_B = 3,
  OBJECT_REMOVE_OBJECTS = 4,
  OBJECT_LOADED = 5,
  OBJECT_MESH_READY = 6,
  OBJECT_TEXTURE_READY = 7,
  OBJECT_MOVE_BUFFER_READY = 8,
  OBJECT_PARTICLE_DATA_READY = 9,
  OBJECT_SOUND_READY = 10,
  OBJECT_ANIMATION_READY = 11,
  OBJECT_LEAVE_AREA = 12,
  OBJECT_VEHICLE_MOVED = 13,
};

// The fields of the kinds built so far; the kind is the first word, and a
// field is read only under its kind.
struct area_command {
  uint32_t kind;
  world_area area;
  uint32_t object_slots;  // enter
  domain_key domain;      // enter, domain changed
  object_range range;     // remove objects
  std::unique_ptr<cached_object> object;  // object loaded
  container_signature signature;          // collision mesh ready
  std::unique_ptr<collision_tree> tree;   // collision mesh ready
  int32_t bounds[6];                      // collision mesh ready: min x, y, z, max x, y, z
  uint8_t flagged_parts;                  // collision mesh ready
  uint8_t has_triangles;                  // collision mesh ready
};

struct object_command {
  uint32_t kind;
  world_area area;
  uint32_t object_slots;             // enter
  domain_key domain;                 // enter, domain changed
  uint32_t domain_id;                // flags A and B
  uint8_t flag_value;                // flags A and B
  object_range range;                // remove objects
  std::unique_ptr<cached_object> object;                  // object loaded
  std::unique_ptr<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>> shape;  // object loaded
  container_signature signature;     // the container kinds
  std::unique_ptr<drawn_mesh> mesh;  // mesh ready
  uint8_t level;                     // texture ready
  uint32_t image_byte_7;             // texture ready
  uint8_t alpha;                     // texture ready
  pixel_image image;                 // texture ready
  std::unique_ptr<decoded_move> move;  // move buffer ready
  std::vector<uint8_t> particle_bytes;  // particle data ready
  std::vector<uint8_t> sound;        // sound ready: 16-bit mono PCM
  std::unique_ptr<animation_data> animation;  // animation ready
  uint32_t vehicle_object_id;        // vehicle moved
  std::array<uint8_t, VEHICLE_RECORD_SIZE> vehicle;  // vehicle moved
};

// A first-in-first-out queue of owned records; a record leaves it only
// through pop or clear.
template <typename record>
class command_queue {
 public:
  // Appends; never blocks beyond the queue's lock, never fails.
  void push(std::unique_ptr<record> r) { (void)records_.push(std::move(r)); }
  // The oldest record, or null when empty.
  std::unique_ptr<record> pop() {
    std::optional<std::unique_ptr<record>> r = records_.try_take();
    return r ? std::move(*r) : nullptr;
  }
  size_t size() const { return records_.size(); }
  // Releases every record with what it owns, unapplied (the world start).
  void clear() { records_.clear(); }

 private:
  locked_queue<std::unique_ptr<record>> records_;
};

command_queue<area_command>& area_command_queue();
command_queue<object_command>& object_command_queue();

void push_area_command(std::unique_ptr<area_command> r);
void push_object_command(std::unique_ptr<object_command> r);

// Producers: each builds the finished record of its kind and pushes it.
void post_enter_area(uint32_t object_slots, const domain_key& domain, world_area area);  // both queues
void post_leave_area(world_area area);  // both queues
void post_area_listed(world_area area);
void post_area_domain_changed(world_area area, const domain_key& domain);  // both queues
void post_domain_flag(uint32_t kind, uint32_t domain_id, uint8_t value);  // flag A or B
void post_remove_objects(const object_range& range);  // both queues
void post_object_loaded(const cached_object& object, const uint8_t shape[OBJECT_SHAPE_ROW_SIZE]);
void post_mesh_ready(const container_signature& signature, std::unique_ptr<drawn_mesh> mesh);
void post_texture_ready(const container_signature& signature, uint8_t level, uint32_t image_byte_7,
                        uint8_t alpha, pixel_image image);
void post_move_buffer_ready(const container_signature& signature,
                            std::unique_ptr<decoded_move> move);
void post_particle_data_ready(const container_signature& signature, std::vector<uint8_t> bytes);
void post_sound_ready(const container_signature& signature, std::vector<uint8_t> pcm);
void post_animation_ready(const container_signature& signature,
                          std::unique_ptr<animation_data> animation);
// The collision form of a mesh container for the collision world.
void post_collision_mesh_ready(const container_signature& signature,
                               std::unique_ptr<collision_tree> tree, const int32_t bounds[6],
                               uint8_t flagged_parts, uint8_t has_triangles);
// A vehicle whose object id changed: the previous id first gets an all-zero
// record. previous_object_id 0 means none.
void post_vehicle_render_command(uint32_t previous_object_id, uint32_t object_id,
                                 const uint8_t vehicle[VEHICLE_RECORD_SIZE]);

// The drain, on the render thread: pops the oldest record, applies it (a
// kind the apply function does not know is skipped there), releases it, and
// stops once the tick count minus frame_tick exceeds budget, so at least one
// record is applied whenever the queue is not empty. Returns the count.
using tick_source = uint32_t (*)();
int process_area_commands(void (*apply)(area_command&), tick_source tick, uint32_t frame_tick,
                          uint32_t budget);
int process_object_commands(void (*apply)(object_command&), tick_source tick, uint32_t frame_tick,
                            uint32_t budget);

// The world start: both queues emptied unapplied, every record released.
void clear_world_command_queues();

// The world-job queue: jobs the channel threads have size-checked, for the
// client world and the windows. Bounded: when full the oldest is dropped
// (and counted). The world frame takes them all once a frame, after the
// object commands (the chat client in its world step), and hands each to
// the world's job handler.
struct world_job {
  uint8_t channel;
  int32_t session;
  std::vector<uint8_t> bytes;
};
constexpr size_t world_job_queue_capacity = 4096;
void queue_world_job(uint8_t channel, int32_t session, std::span<const uint8_t> job);
// Takes every queued job (oldest first).
std::vector<world_job> take_world_jobs();
uint64_t dropped_world_jobs();
// Takes every queued job and hands each, oldest first, to handle; a null
// handle releases them unhandled. Returns the count taken.
int process_world_jobs(void (*handle)(world_job&));
