// The world command queues, their producers and the budgeted drain.
#include "client/world/command_queues.h"

#include <cstring>

namespace {

template <typename record>
int drain(command_queue<record>& q, void (*apply)(record&), tick_source tick, uint32_t frame_tick,
          uint32_t budget) {
  int applied = 0;
  while (std::unique_ptr<record> r = q.pop()) {
    apply(*r);
    r.reset();
    ++applied;
    if (uint32_t(tick() - frame_tick) > budget) break;
  }
  return applied;
}

std::unique_ptr<area_command> area_record(uint32_t kind) {
  auto r = std::make_unique<area_command>();
  r->kind = kind;
  return r;
}

std::unique_ptr<object_command> object_record(uint32_t kind) {
  auto r = std::make_unique<object_command>();
  r->kind = kind;
  return r;
}

locked_queue<world_job>& world_jobs() {
  static locked_queue<world_job> q({world_job_queue_capacity, queue_full::drop_oldest});
  return q;
}

}  // namespace

command_queue<area_command>& area_command_queue() {
  static command_queue<area_command> q;
  return q;
}

command_queue<object_command>& object_command_queue() {
  static command_queue<object_command> q;
  return q;
}

void push_area_command(std::unique_ptr<area_command> r) { area_command_queue().push(std::move(r)); }

void push_object_command(std::unique_ptr<object_command> r) {
  object_command_queue().push(std::move(r));
}

void post_enter_area(uint32_t object_slots, const domain_key& domain, world_area area) {
  auto a = area_record(AREA_ENTER);
  a->area = area, a->object_slots = object_slots, a->domain = domain;
  push_area_command(std::move(a));
  auto o = object_record(OBJECT_ENTER_AREA);
  o->area = area, o->object_slots = object_slots, o->domain = domain;
  push_object_command(std::move(o));
}

void post_leave_area(world_area area) {
  auto a = area_record(AREA_LEAVE);
  a->area = area;
  push_area_command(std::move(a));
  auto o = object_record(OBJECT_LEAVE_AREA);
  o->area = area;
  push_object_command(std::move(o));
}

void post_area_listed(world_area area) {
  auto a = area_record(AREA_LISTED);
  a->area = area;
  push_area_command(std::move(a));
}

void post_area_domain_changed(world_area area, const domain_key& domain) {
  auto a = area_record(AREA_DOMAIN_CHANGED);
  a->area = area, a->domain = domain;
  push_area_command(std::move(a));
  auto o = object_record(OBJECT_AREA_DOMAIN_CHANGED);
  o->area = area, o->domain = domain;
  push_object_command(std::move(o));
}

void post_domain_flag(uint32_t kind, uint32_t domain_id, uint8_t value) {
  auto o = object_record(kind == OBJECT_DOMAIN_FLAG_B ? OBJECT_DOMAIN_FLAG_B : OBJECT_DOMAIN_FLAG_A);
  o->domain_id = domain_id, o->flag_value = value;
  push_object_command(std::move(o));
}

void post_remove_objects(const object_range& range) {
  auto a = area_record(AREA_REMOVE_OBJECTS);
  a->area = range.area, a->range = range;
  push_area_command(std::move(a));
  auto o = object_record(OBJECT_REMOVE_OBJECTS);
  o->area = range.area, o->range = range;
  push_object_command(std::move(o));
}

void post_object_loaded(const cached_object& object, const uint8_t shape[OBJECT_SHAPE_ROW_SIZE]) {
  auto a = area_record(AREA_OBJECT_LOADED);
  a->object = std::make_unique<cached_object>(object);
  push_area_command(std::move(a));
  auto o = object_record(OBJECT_LOADED);
  o->object = std::make_unique<cached_object>(object);
  o->shape = std::make_unique<std::array<uint8_t, OBJECT_SHAPE_ROW_SIZE>>();
  if (shape) std::memcpy(o->shape->data(), shape, OBJECT_SHAPE_ROW_SIZE);
  push_object_command(std::move(o));
}

void post_mesh_ready(const container_signature& signature, std::unique_ptr<drawn_mesh> mesh) {
  auto o = object_record(OBJECT_MESH_READY);
  o->signature = signature, o->mesh = std::move(mesh);
  push_object_command(std::move(o));
}

void post_texture_ready(const container_signature& signature, uint8_t level, uint32_t image_byte_7,
                        uint8_t alpha, pixel_image image) {
  auto o = object_record(OBJECT_TEXTURE_READY);
  o->signature = signature, o->level = level, o->image_byte_7 = image_byte_7, o->alpha = alpha;
  o->image = std::move(image);
  push_object_command(std::move(o));
}

void post_move_buffer_ready(const container_signature& signature,
                            std::unique_ptr<decoded_move> move) {
  auto o = object_record(OBJECT_MOVE_BUFFER_READY);
  o->signature = signature, o->move = std::move(move);
  push_object_command(std::move(o));
}

void post_particle_data_ready(const container_signature& signature, std::vector<uint8_t> bytes) {
  auto o = object_record(OBJECT_PARTICLE_DATA_READY);
  o->signature = signature, o->particle_bytes = std::move(bytes);
  push_object_command(std::move(o));
}

void post_sound_ready(const container_signature& signature, std::vector<uint8_t> pcm) {
  auto o = object_record(OBJECT_SOUND_READY);
  o->signature = signature, o->sound = std::move(pcm);
  push_object_command(std::move(o));
}

void post_animation_ready(const container_signature& signature,
                          std::unique_ptr<animation_data> animation) {
  auto o = object_record(OBJECT_ANIMATION_READY);
  o->signature = signature, o->animation = std::move(animation);
  push_object_command(std::move(o));
}

void post_collision_mesh_ready(const container_signature& signature,
                               std::unique_ptr<collision_tree> tree, const int32_t bounds[6],
                               uint8_t flagged_parts, uint8_t has_triangles) {
  auto a = area_record(AREA_COLLISION_MESH_READY);
  a->signature = signature, a->tree = std::move(tree);
  std::memcpy(a->bounds, bounds, sizeof a->bounds);
  a->flagged_parts = flagged_parts, a->has_triangles = has_triangles;
  push_area_command(std::move(a));
}

void post_vehicle_render_command(uint32_t previous_object_id, uint32_t object_id,
                                 const uint8_t vehicle[VEHICLE_RECORD_SIZE]) {
  if (previous_object_id != 0 && previous_object_id != object_id) {
    auto cleared = object_record(OBJECT_VEHICLE_MOVED);
    cleared->vehicle_object_id = previous_object_id;
    cleared->vehicle.fill(0);
    push_object_command(std::move(cleared));
  }
  auto o = object_record(OBJECT_VEHICLE_MOVED);
  o->vehicle_object_id = object_id;
  std::memcpy(o->vehicle.data(), vehicle, VEHICLE_RECORD_SIZE);
  push_object_command(std::move(o));
}

int process_area_commands(void (*apply)(area_command&), tick_source tick, uint32_t frame_tick,
                          uint32_t budget) {
  return drain(area_command_queue(), apply, tick, frame_tick, budget);
}

int process_object_commands(void (*apply)(object_command&), tick_source tick, uint32_t frame_tick,
                            uint32_t budget) {
  return drain(object_command_queue(), apply, tick, frame_tick, budget);
}

void clear_world_command_queues() {
  area_command_queue().clear();
  object_command_queue().clear();
}

void queue_world_job(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  (void)world_jobs().push(world_job{channel, session, {job.begin(), job.end()}});
}

std::vector<world_job> take_world_jobs() { return world_jobs().take_all(); }

uint64_t dropped_world_jobs() { return world_jobs().dropped(); }

int process_world_jobs(void (*handle)(world_job&)) {
  std::vector<world_job> jobs = take_world_jobs();
  if (handle)
    for (world_job& j : jobs) handle(j);
  return int(jobs.size());
}
