// The sweeps of a moving body against an object's collision parts and
// against another avatar, the closed-volume test, and the wheels' ray.
#include "client/world/body_sweeps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/world/avatar_messages.h"
#include "client/world/world_tables.h"
#include "core/fatal.h"
#include "core/trace.h"
#include "scene/ellipsoid_sweeps.h"

const surface_material surface_material_table[SURFACE_KINDS] = {
    {0.0f, 0.0f, 0.0f},      {0.0f, 1.2f, 0.9f},      {0.0f, 100.0f, 0.2f},
    {0.005f, 916.0f, 0.5f},  {0.01f, 100.0f, 0.1f},   {0.03f, 2330.0f, 0.8f},
    {0.1f, 1400.0f, 0.1f},   {0.25f, 650.0f, 0.5f},   {0.5f, 1000.0f, 0.1f},
    {0.6f, 1500.0f, 0.05f},  {0.6f, 2700.0f, 0.6f},   {0.6f, 1800.0f, 0.2f},
    {0.7f, 1100.0f, 0.96f},  {0.8f, 2000.0f, 0.2f},   {0.85f, 5515.0f, 0.2f},
    {0.9f, 240.0f, 0.8f},    {1.0f, 1350.0f, 0.1f},   {1.0f, 1500.0f, 0.06f},
    {1.0f, 2000.0f, 0.5f},   {1.0f, 7800.0f, 0.4f},   {1.0f, 7820.0f, 0.4f},
    {1.0f, 19320.0f, 0.4f},  {1.0f, 20.0f, 0.05f},
};

const surface_material& surface_of_kind(uint8_t kind) {
  fatal_check(kind < SURFACE_KINDS, "surface kind out of the material table");
  return surface_material_table[kind];
}

const sweep_space& avatar_sweep_space() {
  static const sweep_space space{
      .to_unit = {{{1.0f / BODY_HALF_AXIS_X, 0, 0}, {0, 1.0f / BODY_HALF_AXIS_Y, 0}, {0, 0, 1.0f / BODY_HALF_AXIS_Z}}},
      .from_unit = {{{BODY_HALF_AXIS_X, 0, 0}, {0, BODY_HALF_AXIS_Y, 0}, {0, 0, BODY_HALF_AXIS_Z}}},
      .closed_volume_test = true,
  };
  return space;
}

namespace {

constexpr int CLOSED_VOLUME_KIND = 1;

// A row vector times a 3 x 3 matrix, in double.
sweep_vector times(const double v[3], const matrix3& m) {
  return {v[0] * m.m[0][0] + v[1] * m.m[1][0] + v[2] * m.m[2][0],
          v[0] * m.m[0][1] + v[1] * m.m[1][1] + v[2] * m.m[2][1],
          v[0] * m.m[0][2] + v[1] * m.m[1][2] + v[2] * m.m[2][2]};
}

// The kind a hit reports: a mesh's flag byte past the table is read as the
// plain surface, so that content never reaches the table's check.
uint8_t reported_kind(uint8_t flag) {
  if (flag < SURFACE_KINDS) return flag;
  static bool traced = false;
  if (!traced) {
    trace_printf("warning: collision mesh element of surface kind %u, taken as kind 0\n", unsigned(flag));
    traced = true;
  }
  return 0;
}

// Whole units of a double, truncated and held to the int32 range (NaN: 0).
// Every bound is a double exactly, so no wider type is needed (an x87
// conversion changes the rounding mode, which stalls the pipeline).
int64_t whole(double v) {
  if (!(v == v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return int64_t(v);
}

// Whole millimetres as hundredths, held to the int32 range.
int32_t hundredths(int64_t mm) {
  return int32_t(std::clamp<int64_t>(mm * 100, INT32_MIN, INT32_MAX));
}

// A whole number of millimetres held in a double (or not finite) as
// hundredths, held to the int32 range; NaN gives 0. Below 2^53 the product
// is exact, and past it far beyond the range on the same side.
int32_t hundredths_of(double mm) {
  const double h = mm * 100;
  if (!(h == h)) return 0;
  if (h <= -2147483648.0) return INT32_MIN;
  if (h >= 2147483647.0) return INT32_MAX;
  return int32_t(h);
}

// One part placed in the unit space: a local point (mm) l maps to
// l x axes + origin.
struct unit_frame {
  double axes[3][3];
  double origin[3];

  sweep_vector place(const int32_t h[3]) const {
    const double l[3] = {h[0] * 0.01, h[1] * 0.01, h[2] * 0.01};
    return {l[0] * axes[0][0] + l[1] * axes[1][0] + l[2] * axes[2][0] + origin[0],
            l[0] * axes[0][1] + l[1] * axes[1][1] + l[2] * axes[2][1] + origin[1],
            l[0] * axes[0][2] + l[1] * axes[1][2] + l[2] * axes[2][2] + origin[2]};
  }
};

unit_frame unit_frame_of(const rigid_transform& f, const matrix3& to_unit) {
  unit_frame u;
  for (int j = 0; j < 3; ++j) {
    const double row[3] = {f.rotation.m[j][0], f.rotation.m[j][1], f.rotation.m[j][2]};
    sweep_vector r = times(row, to_unit);
    u.axes[j][0] = r.x, u.axes[j][1] = r.y, u.axes[j][2] = r.z;
  }
  const double o[3] = {f.origin.x, f.origin.y, f.origin.z};
  sweep_vector r = times(o, to_unit);
  u.origin[0] = r.x, u.origin[1] = r.y, u.origin[2] = r.z;
  return u;
}

// The query box of a part (hundredths in its frame): the body's box around
// its centre on the part's own axes, stretched by the local velocity over
// the time limit on the side it points to. The body's reach along local
// axis k is |from_unit x row k| (the support of the unit sphere mapped by
// from_unit in that direction).
void part_query_box(const double centre[3], const float velocity[3], float limit,
                    const rigid_transform& f, const matrix3& from_unit, int32_t box[6]) {
  const double d[3] = {centre[0] - f.origin.x, centre[1] - f.origin.y, centre[2] - f.origin.z};
  float local_v[3];
  transform_by_object_basis(velocity, f, local_v);
  for (int k = 0; k < 3; ++k) {
    const float* r = f.rotation.m[k];
    const double c = whole(d[0] * r[0] + d[1] * r[1] + d[2] * r[2]);
    double reach2 = 0;
    for (int i = 0; i < 3; ++i) {
      double s = double(from_unit.m[i][0]) * r[0] + double(from_unit.m[i][1]) * r[1] +
                 double(from_unit.m[i][2]) * r[2];
      reach2 += s * s;
    }
    const int64_t e = whole(std::sqrt(reach2)) + 2;
    int64_t lo = int64_t(c) - e, hi = int64_t(c) + e;
    const int64_t stretch = whole(double(local_v[k]) * limit);
    (stretch < 0 ? lo : hi) += stretch;
    box[k] = hundredths(lo);
    box[3 + k] = hundredths(hi);
  }
}

// Whether the box part_query_box gives a part surely misses the part's
// tree, so that its query would visit nothing: most parts of a large
// object lie far from the body, and this costs neither the exact box's
// square roots nor its local velocity. Per axis it takes each term at its
// widest: the centre's truncation (under 1 mm), the reach before
// truncation (the same sum as the exact box's), and the stretch with a
// margin far above the float rounding of the local velocity; one more
// millimetre covers the rounding of the comparisons. A value not finite
// or large enough for whole() to saturate rejects nothing.
//
// What depends on the part's rotation alone is kept for the next part:
// the parts of an object mostly share their rotation.
class miss_test {
 public:
  miss_test(const double c[3], const float velocity[3], float limit, const matrix3& from_unit) {
    for (int i = 0; i < 3; ++i) {
      centre_[i] = c[i];
      stretch_[i] = double(velocity[i]) * limit;
      for (int j = 0; j < 3; ++j) reach_row_[i][j] = from_unit.m[i][j];
    }
  }

  // root: the tree's root query box (hundredths, min x, y, z, max x, y, z).
  bool missed(const rigid_transform& f, const int32_t root[6]) {
    if (!known_ || std::memcmp(&rotation_, &f.rotation, sizeof rotation_) != 0) turn_to(f.rotation);
    const double d[3] = {centre_[0] - f.origin.x, centre_[1] - f.origin.y, centre_[2] - f.origin.z};
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const double* r = row_[k];
      const double c = d[0] * r[0] + d[1] * r[1] + d[2] * r[2];
      const double hi = c + grow_hi_[k], lo = c + grow_lo_[k];
      if (!(lo > -1e9 && hi < 1e9)) return false;
      const double below = root[k] * 0.01 - hi;      // the box ends this far below the tree
      const double above = lo - root[3 + k] * 0.01;  // or starts this far above it
      const double gap = root[k] > INT32_MIN && below > 0          ? below
                         : root[3 + k] < INT32_MAX && above > 0 ? above
                                                                  : 0.0;
      if (gap > 0 && gap * gap > reach2_[k]) return true;
    }
    return false;
  }

 private:
  void turn_to(const matrix3& rotation) {
    rotation_ = rotation;
    known_ = true;
    for (int k = 0; k < 3; ++k) {
      double* r = row_[k];
      for (int j = 0; j < 3; ++j) r[j] = rotation.m[k][j];
      const double p0 = stretch_[0] * r[0], p1 = stretch_[1] * r[1], p2 = stretch_[2] * r[2];
      const double sv = p0 + p1 + p2;
      const double slack = 1 + 1e-6 * (std::fabs(p0) + std::fabs(p1) + std::fabs(p2));
      const double up = sv + slack, down = sv - slack;
      grow_hi_[k] = 4 + (up > 0 ? up : 0.0);
      grow_lo_[k] = -4 + (down < 0 ? down : 0.0);
      double reach2 = 0;
      for (int i = 0; i < 3; ++i) {
        const double e = reach_row_[i][0] * r[0] + reach_row_[i][1] * r[1] + reach_row_[i][2] * r[2];
        reach2 += e * e;
      }
      // A reach too long for whole() rejects nothing on this axis (NaN neither).
      reach2_[k] = reach2 < 1e17 ? reach2 : INFINITY;
    }
  }

  double centre_[3];        // mm, the object's area
  double reach_row_[3][3];  // from_unit in double
  double stretch_[3];       // velocity x time limit, mm
  bool known_ = false;
  matrix3 rotation_{};      // the rotation the rest is for
  double row_[3][3];
  double grow_hi_[3], grow_lo_[3];  // the box's sides from the centre, without the reach
  double reach2_[3];
};

// The root query box of a part's tree, or null for a tree without query
// boxes (its query reads the splits alone).
const int32_t* root_box(const collision_tree& tree) {
  if (tree.boxes.empty() || tree.boxes.size() != tree.nodes.size()) return nullptr;
  return tree.boxes[0].box;
}

// The closed-volume verdict of a part's kind-1 elements on the centre.
struct volume_verdict {
  bool touching = false;
  bool inside = true;
  bool any = false;
  sweep_vector normal{};
};

volume_verdict test_closed_volumes(const collision_tree& tree, const unit_frame& u,
                                   const sweep_vector& centre) {
  volume_verdict v;
  for (const collision_leaf& l : tree.leaves) {
    if (l.flag != CLOSED_VOLUME_KIND) continue;
    volume_touch t;
    sphere_touches_triangle(u.place(l.a), u.place(l.b), u.place(l.c), centre, t);
    if (!t.has_plane) continue;
    v.any = true;
    if (t.touching) {
      v.touching = true;
      v.normal = t.normal;
    }
    v.inside = v.inside && t.inner_side;
  }
  return v;
}

void put_vector(const sweep_vector& v, float out[3]) {
  out[0] = float(v.x), out[1] = float(v.y), out[2] = float(v.z);
}

const collision_slot* find_object(uint32_t object_key, world_area& area) {
  const uint16_t area_key = uint16_t(object_key >> 16);
  area = {uint8_t(area_key), uint8_t(area_key >> 8)};
  int index = find_area_index(area);
  if (index < 0) return nullptr;
  const client_area_record& r = client_area_at(index);
  const uint32_t slot = object_key & 0xFFFF;
  if (slot >= r.slots.size() || r.slots[slot].parts.empty()) return nullptr;
  return &r.slots[slot];
}

bool collides(const collision_part& p) {
  return p.active && p.mesh && p.mesh->arrived && p.mesh->geometry && !p.mesh->geometry->nodes.empty();
}

}  // namespace

bool sweep_object_parts(const world_position& body, const float velocity[3], uint32_t object_key,
                        bool second_pass, float& time_limit, body_hit& out, const sweep_space* space) {
  out = body_hit{};
  const sweep_space& s = space ? *space : avatar_sweep_space();
  world_area area;
  const collision_slot* slot = find_object(object_key, area);
  if (!slot) return false;
  vector3 shift;  // the body's area origin seen from the object's
  area_position_difference(body.area_x, body.area_z, area.area_x, area.area_z, body.level, slot->level,
                           shift);
  const double centre_mm[3] = {double(body.x) + shift.x, double(body.y) + shift.y,
                               double(body.z) + shift.z};
  const double velocity_mm[3] = {velocity[0], velocity[1], velocity[2]};
  const sweep_vector centre = times(centre_mm, s.to_unit);
  const sweep_vector speed = times(velocity_mm, s.to_unit);

  double best = time_limit;
  bool hit = false;
  sweep_contact contact{};
  uint8_t best_flag = 0;
  uint32_t best_part = 0;
  miss_test far(centre_mm, velocity, time_limit, s.from_unit);
  const bool volume_pass = !second_pass && s.closed_volume_test;
  for (size_t i = 0; i < slot->parts.size(); ++i) {
    const collision_part& part = slot->parts[i];
    if (!collides(part)) continue;
    const collision_tree& tree = *part.mesh->geometry;
    const bool volumes = volume_pass && part.mesh->decoder_flag;
    // A far part ends here, unless its closed volumes are to be tested.
    if (!volumes) {
      const int32_t* root = root_box(tree);
      if (root && far.missed(part.frame, root)) continue;
    }
    // The unit frame only for a part that gets as far as its triangles.
    unit_frame u;
    bool placed = false;
    auto place = [&] {
      if (!placed) u = unit_frame_of(part.frame, s.to_unit);
      placed = true;
    };

    if (volumes) {
      place();
      volume_verdict v = test_closed_volumes(tree, u, centre);
      if (v.touching || (v.any && v.inside)) {
        // Already inside a solid: a hit at once.
        sweep_vector n = v.normal;
        if (!v.touching) {
          n = {-speed.x, -speed.y, -speed.z};
          double n2 = n.x * n.x + n.y * n.y + n.z * n.z;
          if (n2 > 0.001) {
            double length = std::sqrt(n2);
            n = {n.x / length, n.y / length, n.z / length};
          }
        }
        out.hit = true;
        out.time = 0;
        put_vector(n, out.normal);
        out.point[0] = body.x, out.point[1] = body.y, out.point[2] = body.z;
        out.kind = CLOSED_VOLUME_KIND;
        out.part = uint32_t(i);
        time_limit = 0;
        return true;
      }
    }

    int32_t box[6];
    part_query_box(centre_mm, velocity, time_limit, part.frame, s.from_unit, box);
    query_collision_tree(tree, box, [&](const collision_leaf& l) {
      if (second_pass && l.flag == CLOSED_VOLUME_KIND) return;
      place();
      sweep_contact c;
      if (!sweep_sphere_triangle(u.place(l.a), u.place(l.b), u.place(l.c), centre, speed, best, c)) return;
      best = c.time;
      contact = c;
      best_flag = l.flag;
      best_part = uint32_t(i);
      hit = true;
    });
  }
  if (!hit) return false;
  out.hit = true;
  out.time = float(best);
  put_vector(contact.normal, out.normal);
  const double p[3] = {contact.point.x, contact.point.y, contact.point.z};
  sweep_vector mm = times(p, s.from_unit);
  out.point[0] = float(mm.x - shift.x), out.point[1] = float(mm.y - shift.y);
  out.point[2] = float(mm.z - shift.z);
  out.kind = reported_kind(best_flag);
  out.part = best_part;
  time_limit = out.time;
  return true;
}

bool sweep_avatar(const world_position& body, const float velocity[3], uint16_t avatar_id,
                  uint32_t ignore_seat_object, const float other_velocity[3], float& time_limit,
                  body_hit& out) {
  out = body_hit{};
  uint8_t block[AVATAR_STATE_SIZE];
  float displacement[3];
  if (!avatar_collision_block(avatar_id, block, displacement)) return false;
  uint32_t seat;
  std::memcpy(&seat, block + avatar_state_at::CARRIER_OBJECT, 4);
  if (seat == ignore_seat_object) return false;
  const packed_position other = load_packed_position(block + avatar_state_at::POSITION);
  const uint8_t ox = uint8_t(other.word[0] >> 24), oz = uint8_t(other.word[1] >> 24);
  const int8_t olevel = int8_t(other.word[2] >> 24);
  vector3 shift;  // the body's area origin seen from the other's
  area_position_difference(body.area_x, body.area_z, ox, oz, body.level, olevel, shift);
  const sweep_space& s = avatar_sweep_space();
  const double a_mm[3] = {double(body.x) + shift.x, double(body.y) + shift.y, double(body.z) + shift.z};
  const double b_mm[3] = {(other.word[0] & 0xFFFFFF) / 256.0, (other.word[2] & 0xFFFFFF) / 256.0,
                          (other.word[1] & 0xFFFFFF) / 256.0};
  const double va[3] = {velocity[0], velocity[1], velocity[2]};
  const double vb[3] = {other_velocity[0], other_velocity[1], other_velocity[2]};
  sphere_pair_contact c;
  if (!sweep_spheres(times(a_mm, s.to_unit), times(b_mm, s.to_unit), times(va, s.to_unit),
                     times(vb, s.to_unit), time_limit, c))
    return false;
  out.hit = true;
  out.time = float(c.time);
  put_vector(c.normal, out.normal);
  const double p[3] = {c.on_b.x, c.on_b.y, c.on_b.z};
  sweep_vector mm = times(p, s.from_unit);
  out.point[0] = float(mm.x - shift.x), out.point[1] = float(mm.y - shift.y);
  out.point[2] = float(mm.z - shift.z);
  time_limit = out.time;
  return true;
}

bool ray_object_parts(const world_position& start, const float dir[3], uint32_t object_key,
                      float& distance, uint8_t& kind) {
  world_area area;
  const collision_slot* slot = find_object(object_key, area);
  if (!slot || !(distance >= 0)) return false;
  vector3 shift;
  area_position_difference(start.area_x, start.area_z, area.area_x, area.area_z, start.level,
                           slot->level, shift);
  const double from[3] = {double(start.x) + shift.x, double(start.y) + shift.y,
                          double(start.z) + shift.z};
  double best = distance;
  bool hit = false;
  uint8_t best_flag = 0;
  for (const collision_part& part : slot->parts) {
    if (!collides(part)) continue;
    const rigid_transform& f = part.frame;
    // The ray in the part's frame, where the tree's hundredths are.
    sweep_vector o{}, d{};
    double* po = &o.x;
    double* pd = &d.x;
    for (int k = 0; k < 3; ++k) {
      const float* r = f.rotation.m[k];
      po[k] = (from[0] - f.origin.x) * r[0] + (from[1] - f.origin.y) * r[1] + (from[2] - f.origin.z) * r[2];
      pd[k] = double(dir[0]) * r[0] + double(dir[1]) * r[1] + double(dir[2]) * r[2];
    }
    int32_t box[6];
    for (int k = 0; k < 3; ++k) {
      const double a = po[k], b = po[k] + pd[k] * best;
      box[k] = hundredths_of(std::floor(std::min(a, b)) - 1);
      box[3 + k] = hundredths_of(std::ceil(std::max(a, b)) + 1);
    }
    const unit_frame local{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
    query_collision_tree(*part.mesh->geometry, box, [&](const collision_leaf& l) {
      double t;
      if (!ray_meets_triangle(local.place(l.a), local.place(l.b), local.place(l.c), o, d, best, t)) return;
      best = t;
      best_flag = l.flag;
      hit = true;
    });
  }
  if (!hit) return false;
  distance = float(best);
  kind = reported_kind(best_flag);
  return true;
}
