// The world report's lines (world_report.h).
#include "client/app/world_report.h"

#include <cstring>

#include <vector>

#include "client/app/null_renderer.h"
#include "client/world/avatar_table.h"
#include "client/world/camera_placement.h"
#include "client/world/skin_loader.h"
#include "client/world/object_motion.h"
#include "client/world/particle_emitters.h"
#include "client/world/particle_pass.h"
#include "client/world/scene_world.h"
#include "client/world/transparent_list.h"
#include "scene/move_player.h"
#include "core/trace.h"

namespace {

world_report_state frame_report;  // render thread

void gather_avatars(std::vector<avatar_report_entry>& out) {
  int n = avatar_count();
  out.clear();
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    const client_avatar_entry& e = avatar_entry_at(i);
    if (e.leaving) continue;
    avatar_report_entry a;
    a.avatar_id = e.avatar_id;
    for (int k = 0; k < 3; ++k)
      a.position[k] = avatar_state_field<uint32_t>(e.state, avatar_state_at::POSITION + 4 * k);
    a.heading = avatar_state_field<uint16_t>(e.state, avatar_state_at::HEADING);
    a.seated = avatar_state_field<uint8_t>(e.state, avatar_state_at::FLAGS) & 1;
    a.carrier = avatar_state_field<uint32_t>(e.state, avatar_state_at::CARRIER_OBJECT);
    a.animations = e.animations.count;
    out.push_back(a);
  }
}

// The colour of the atlas at the centre of each part's square, as the
// renderer holds it.
void sample_atlas(const client_avatar_entry& e, uint32_t out[6]) {
  const int shift = e.loaded_skin_level;
  for (int part = 0; part < AVATAR_SKIN_PARTS; ++part) {
    const skin_atlas_slot& slot = SKIN_ATLAS_SLOTS[part];
    uint32_t colour = 0;
    out[part] = 0;
    if (e.skin_atlas == 0 || shift < 0 || shift > 3) continue;
    const uint32_t x = uint32_t(slot.x + slot.edge / 2) >> shift;
    const uint32_t y = uint32_t(slot.y + slot.edge / 2) >> shift;
    if (frame_texture_colour(e.skin_atlas, x, y, colour))
      out[part] = (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
  }
}

void gather_looks(std::vector<avatar_looks_entry>& out) {
  int n = avatar_count();
  out.clear();
  for (int i = 0; i < n; ++i) {
    const client_avatar_entry& e = avatar_entry_at(i);
    if (e.leaving || !e.body_loaded) continue;
    avatar_looks_entry l;
    l.avatar_id = e.avatar_id;
    l.body = e.body ? 1 : 0;
    for (int part = 0; part < AVATAR_SKIN_PARTS; ++part) l.skin_states[part] = e.skin[part].state;
    l.atlas_level = e.loaded_skin_level;
    sample_atlas(e, l.atlas_colours);
    l.shape_scale = e.shape_applied ? shape_record_scale(e.shape) : 0.0f;
    for (const avatar_attachment_slot& slot : e.attachments) {
      if (!slot.loaded || !slot.object) continue;
      ++l.attachments;
      l.parts += int32_t(slot.object->parts.size());
    }
    out.push_back(l);
  }
}

// The action the motion step played this frame: the newest whose move
// has begun and not ended.
const object_action* playing_action(const object_motion_record& r, int64_t clock) {
  for (size_t i = r.actions.size(); i-- > 0;) {
    const object_action& a = r.actions[i];
    const decoded_move* m = a.move ? a.move->move.get() : nullptr;
    if (!m || !decoded_move_playable(*m) || decoded_move_start(*m) > clock) continue;
    return decoded_move_end(*m) > clock ? &a : nullptr;
  }
  return nullptr;
}

void gather_objects(int64_t clock, std::vector<object_report_entry>& out) {
  out.clear();
  for (const auto& [id, record] : object_motion_records()) {
    const object_action* a = record ? playing_action(*record, clock) : nullptr;
    if (!a) continue;
    object_report_entry o;
    o.object_id = id;
    std::memcpy(o.position, a->current.position, sizeof o.position);
    out.push_back(o);
  }
}

// The last main draw's list stays as it was drawn until the next one
// empties it, so the world update between them reads that frame.
frame_drawing_entry gather_frame_drawing() {
  frame_drawing_entry f;
  f.emitters_active = uint32_t(active_emitter_count());
  f.particles_drawn = particles_drawn_count();
  const transparent_list_storage& list = transparent_list();
  f.transparent_entries = list.count;
  for (uint32_t i = 0; i < list.count; ++i) f.particle_batches += list.entries[i].kind != 0;
  return f;
}

bool same_object_place(const object_report_entry& a, const object_report_entry& b) {
  return std::memcmp(a.position, b.position, sizeof a.position) == 0;
}

}  // namespace

bool world_report_due(world_report_state& s, uint32_t now) {
  if (s.scanned && uint32_t(now - s.last_scan) < WORLD_REPORT_INTERVAL_MS) return false;
  s.scanned = true;
  s.last_scan = now;
  return true;
}

int report_avatars(world_report_state& s, std::span<const avatar_report_entry> present) {
  std::unordered_map<uint16_t, avatar_report_entry> now;
  now.reserve(present.size());
  int lines = 0;
  for (const avatar_report_entry& a : present) {
    now[a.avatar_id] = a;
    auto was = s.avatars.find(a.avatar_id);
    if (was != s.avatars.end() && was->second == a) continue;
    trace_printf("info: avatar %u at %u %u %u heading %u seated %u on %u animations %d\n",
                 unsigned(a.avatar_id), a.position[0], a.position[1], a.position[2],
                 unsigned(a.heading), unsigned(a.seated), a.carrier, a.animations);
    ++lines;
  }
  s.avatars.swap(now);
  return lines;
}

int report_objects(world_report_state& s, int64_t server_clock,
                   std::span<const object_report_entry> playing) {
  std::unordered_map<uint32_t, object_report_entry> now;
  now.reserve(playing.size());
  int lines = 0;
  for (const object_report_entry& o : playing) {
    now[o.object_id] = o;
    auto was = s.objects.find(o.object_id);
    if (was != s.objects.end() && same_object_place(was->second, o)) continue;
    trace_printf("info: object %u clock %lld at %d %d %d\n", o.object_id,
                 static_cast<long long>(server_clock), o.position[0], o.position[1],
                 o.position[2]);
    ++lines;
  }
  s.objects.swap(now);
  return lines;
}

int report_moves_received(world_report_state& s, uint64_t received) {
  if (received == s.moves_received) return 0;
  s.moves_received = received;
  trace_printf("info: avatar moves received %llu\n", static_cast<unsigned long long>(received));
  return 1;
}

int report_avatar_looks(world_report_state& s, std::span<const avatar_looks_entry> loaded) {
  std::unordered_map<uint16_t, avatar_looks_entry> now;
  now.reserve(loaded.size());
  int lines = 0;
  for (const avatar_looks_entry& l : loaded) {
    now[l.avatar_id] = l;
    auto was = s.looks.find(l.avatar_id);
    if (was != s.looks.end() && was->second == l) continue;
    const uint32_t* k = l.skin_states;
    const uint32_t* c = l.atlas_colours;
    trace_printf("info: avatar %u looks body %d skin %u %u %u %u %u %u level %d atlas %06x %06x "
                 "%06x %06x %06x %06x shape %.3f attachments %d parts %d\n",
                 unsigned(l.avatar_id), l.body, k[0], k[1], k[2], k[3], k[4], k[5], l.atlas_level, c[0],
                 c[1], c[2], c[3], c[4], c[5], double(l.shape_scale), l.attachments, l.parts);
    ++lines;
  }
  s.looks.swap(now);
  return lines;
}

int report_camera_focus(world_report_state& s, uint16_t focus) {
  if (s.camera_focus == focus) return 0;
  s.camera_focus = focus;
  trace_printf("info: camera focus %u\n", unsigned(focus));
  return 1;
}

int report_frame_drawing(world_report_state& s, const frame_drawing_entry& f) {
  const bool first = !s.drawing_reported;
  const frame_drawing_entry was = s.drawing;
  s.drawing_reported = true;
  s.drawing = f;
  int lines = 0;
  if (first || f.emitters_active != was.emitters_active || f.particles_drawn != was.particles_drawn) {
    trace_printf("info: emitters %u active, %u particles drawn\n", f.emitters_active,
                 f.particles_drawn);
    ++lines;
  }
  if (first || f.transparent_entries != was.transparent_entries ||
      f.particle_batches != was.particle_batches) {
    trace_printf("info: transparent list %u entries, %u particle batches\n",
                 f.transparent_entries, f.particle_batches);
    ++lines;
  }
  return lines;
}

void report_world(uint32_t now) {
  if (!world_report_due(frame_report, now)) return;
  std::vector<avatar_report_entry> avatars;
  gather_avatars(avatars);
  (void)report_avatars(frame_report, avatars);
  (void)report_moves_received(frame_report, avatar_moves_pushed());
  std::vector<avatar_looks_entry> looks;
  gather_looks(looks);
  (void)report_avatar_looks(frame_report, looks);
  (void)report_camera_focus(frame_report, camera_placement().focus_avatar);
  int64_t clock = current_server_clock();
  std::vector<object_report_entry> objects;
  gather_objects(clock, objects);
  (void)report_objects(frame_report, clock, objects);
  (void)report_frame_drawing(frame_report, gather_frame_drawing());
}

void reset_world_report() {
  // The count goes on over world starts: only its growth is news.
  uint64_t received = frame_report.moves_received;
  frame_report = world_report_state{};
  frame_report.moves_received = received;
}
