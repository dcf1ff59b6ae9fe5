// The world report's lines (world_report.h).
#include "client/app/world_report.h"

#include <cstring>

#include <vector>

#include "client/world/avatar_table.h"
#include "client/world/object_motion.h"
#include "client/world/scene_world.h"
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

void report_world(uint32_t now) {
  if (!world_report_due(frame_report, now)) return;
  std::vector<avatar_report_entry> avatars;
  gather_avatars(avatars);
  (void)report_avatars(frame_report, avatars);
  (void)report_moves_received(frame_report, avatar_moves_pushed());
  int64_t clock = current_server_clock();
  std::vector<object_report_entry> objects;
  gather_objects(clock, objects);
  (void)report_objects(frame_report, clock, objects);
}

void reset_world_report() {
  // The count goes on over world starts: only its growth is news.
  uint64_t received = frame_report.moves_received;
  frame_report = world_report_state{};
  frame_report.moves_received = received;
}
