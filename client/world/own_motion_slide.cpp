// Collide and slide: the own avatar's body (an ellipsoid, a unit sphere in
// the sweep space) moved along its velocity through the candidates the
// broad phase pairs with it, stopping 0.0001 mm short of the first contact
// and sliding along the plane it touched, at most five times a step.
// Another avatar in the way is pushed; a kind-1 volume the body is already
// in gets a second pass that ignores it.
#include <cmath>
#include <cstring>

#include "client/world/body_sweeps.h"
#include "client/world/own_motion.h"
#include "client/world/own_motion_internal.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "scene/broad_phase.h"

namespace {

constexpr float HALF_AXES[3] = {BODY_HALF_AXIS_X, BODY_HALF_AXIS_Y, BODY_HALF_AXIS_Z};

double dot3(const float a[3], const float b[3]) {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}
float length3(const float a[3]) { return float(std::sqrt(dot3(a, a))); }

// The sweep-space normal as a unit vector of the area (scaled, normalised);
// false for a zero normal.
bool area_normal(const float n[3], float u[3]) {
  for (int i = 0; i < 3; ++i) u[i] = n[i] / HALF_AXES[i];
  float l = length3(u);
  if (!(l > 0)) return false;
  for (int i = 0; i < 3; ++i) u[i] /= l;
  return true;
}

void send_push(uint16_t avatar_id, const float push[3]) {
  uint8_t job[PUSH_AVATAR_JOB_SIZE];
  store_u32(job, REQUEST_TYPE_PUSH_AVATAR);
  store_u16(job + 4, uint16_t(avatar_id & 0x3FF));
  for (int i = 0; i < 3; ++i) store_f32(job + 6 + 4 * i, push[i]);
  own_motion_detail::send_job(0, job, sizeof job);
}

struct best_contact {
  float normal[3] = {};
  float point[3] = {};
  uint8_t kind = 0;
  uint32_t part = 0;
  uint32_t key = 0;
  bool hit = false;
  float time = 0;
};

bool is_avatar_key(uint32_t key) { return (key & 0xFFFF) == AVATAR_KEY_MARK; }

// One pass over the candidates: the nearest contact into best, and the
// object stood on into the carrier fields.
void sweep_candidates(own_motion_state& m, const float v[3], float remaining, bool second_pass,
                      best_contact& best) {
  const uint32_t own_key = avatar_collision_key(own_motion_detail::own_avatar_id());
  const float still[3] = {0, 0, 0};
  best.hit = false;
  best.time = remaining;
  float ground_time = v[1] < 0 ? 20.0f / -v[1] : 0.0f;
  for (const collision_pair& pair : collision_pairs()) {
    uint32_t other;
    if (!candidate_of(pair, own_key, other)) continue;
    body_hit h;
    if (is_avatar_key(other)) {
      float limit = best.time;
      if (!sweep_avatar(m.working, v, uint16_t(other >> 16), 0xFFFFFFFFu, still, limit, h) ||
          !h.hit)
        continue;
      best.time = h.time;
      std::memcpy(best.normal, h.normal, sizeof best.normal);
      std::memcpy(best.point, h.point, sizeof best.point);
      best.key = other;
      best.hit = true;
      continue;
    }
    float limit = ground_time > best.time ? ground_time : best.time;
    if (!sweep_object_parts(m.working, v, other, second_pass, limit, h) || !h.hit) continue;
    if (!(best.time == 0 && best.kind == 1) &&
        (h.time < best.time || (h.time == 0 && h.kind == 1))) {
      best.time = h.time;
      std::memcpy(best.normal, h.normal, sizeof best.normal);
      std::memcpy(best.point, h.point, sizeof best.point);
      best.kind = h.kind;
      best.part = h.part;
      best.key = other;
      best.hit = true;
    }
    if (v[1] < 0 && h.normal[1] > 0.05f && h.time < ground_time && h.kind != 1) {
      ground_time = h.time;  // standing on it
      m.on_carrier = 1;
      m.carrier_area = uint16_t(other >> 16);
      m.carrier_slot = other & 0xFFFF;
      m.carrier_part = h.part;
      m.carrier_frames_left = OWN_CARRIER_LINK_STEPS;
    }
  }
}

void set_coordinates(world_position& w, const float p[3]) {
  w.x = p[0];
  w.y = p[1];
  w.z = p[2];
}
void get_coordinates(const world_position& w, float p[3]) {
  p[0] = w.x;
  p[1] = w.y;
  p[2] = w.z;
}

}  // namespace

void slide_avatar(float dt, float v[3], own_contact_report& contact) {
  own_motion_state& m = own_motion();
  float p[3], target[3];
  get_coordinates(m.working, p);
  for (int i = 0; i < 3; ++i) target[i] = p[i] + v[i] * dt;
  float remaining = dt;
  for (int iteration = 1; iteration <= OWN_SLIDE_ITERATIONS; ++iteration) {
    if (!gather_collision_candidates(m.working, v, remaining)) {
      v[0] = v[1] = v[2] = 0;  // an area in the way is not there or closed
      return;
    }
    m.placed = 1;
    best_contact best;
    for (int pass = 0; pass < 2; ++pass) {
      sweep_candidates(m, v, remaining, pass == 1, best);
      if (!best.hit) break;
      if (is_avatar_key(best.key)) {
        float u[3];
        if (area_normal(best.normal, u)) {
          const float along = float(dot3(v, u));
          const float push[3] = {u[0] * along, u[1] * along, u[2] * along};
          if (!m.pulled && !own_motion_detail::invisible())
            send_push(uint16_t(best.key >> 16), push);
        }
        break;
      }
      if (!contact.pending && pass == 0) {
        contact.pending = 1;
        contact.slot = uint16_t(best.key & 0xFFFF);
        contact.area_key = uint16_t(best.key >> 16);
        contact.part = best.part;
        std::memcpy(contact.normal, best.normal, sizeof contact.normal);
      }
      if (best.kind != 1) break;  // a volume the body overlaps gets a second pass
    }
    if (!best.hit) break;  // free to the target
    if (best.normal[1] > 0.05f) {
      m.flying = 0;
      m.walking = 1;
      m.jumping = 0;
    }
    float start[3];
    std::memcpy(start, p, sizeof start);
    const float s = length3(v);
    float d = s * best.time - 0.0001f;
    if (d > 0) {
      remaining -= d / s;
      for (int i = 0; i < 3; ++i) p[i] += v[i] * (d / s);
    }
    if (iteration == OWN_SLIDE_ITERATIONS) {
      std::memcpy(target, p, sizeof target);
      v[0] = v[1] = v[2] = 0;
      break;
    }
    float u[3] = {0, 0, 0};
    if (area_normal(best.normal, u)) {
      const float c = surface_of_kind(best.kind).friction;
      const float along = float(dot3(v, u));
      float vn[3], vt[3], f[3];
      for (int i = 0; i < 3; ++i) {
        vn[i] = u[i] * along;
        vt[i] = v[i] - vn[i];
      }
      const float tangential = length3(vt), normal_speed = length3(vn);
      if (tangential > c * normal_speed) {
        for (int i = 0; i < 3; ++i) f[i] = vt[i] * (0.8f * c);
      } else {
        std::memcpy(f, vt, sizeof f);
        if (normal_speed <= 19620.0f * dt && best.normal[1] > 0.05f && s * best.time < 1.0f) {
          std::memcpy(target, start, sizeof target);  // at rest
          v[0] = v[1] = v[2] = 0;
          break;
        }
      }
      for (int i = 0; i < 3; ++i) v[i] -= f[i];
    }
    for (int i = 0; i < 3; ++i) target[i] = p[i] + v[i] * remaining;
    float plane_point[3], scaled_target[3];
    for (int i = 0; i < 3; ++i) {
      plane_point[i] = best.point[i] / HALF_AXES[i];
      scaled_target[i] = target[i] / HALF_AXES[i];
    }
    const float off = signed_plane_offset(best.normal, plane_point, scaled_target);
    for (int i = 0; i < 3; ++i) target[i] += best.normal[i] * (1.0001f - off) * HALF_AXES[i];
    float move[3];
    for (int i = 0; i < 3; ++i) move[i] = target[i] - p[i];
    const float moved = length3(move);
    if (moved < 0.00001f) {
      v[0] = v[1] = v[2] = 0;
    } else {
      for (int i = 0; i < 3; ++i) move[i] /= moved;
      const float along = float(dot3(v, move));
      for (int i = 0; i < 3; ++i) v[i] = move[i] * along;
    }
    set_coordinates(m.working, p);
    (void)wrap_position_into_area(m.working, target);
    clamp_to_world_height(m.working, target, v);
    get_coordinates(m.working, p);
  }
  if (v[1] < -OWN_GRAVITY) {
    m.flying = 1;  // a fall faster than 9.81 m/s turns into flight
    m.jumping = 0;
  }
  set_coordinates(m.working, target);
  (void)normalize_world_position(m.working);
  clamp_to_world_height(m.working, target, v);
}
