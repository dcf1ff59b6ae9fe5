// generate_particles and its two older forms: the script's parameters
// checked and turned into the 680-byte particle record the clients draw
// from; the server world stores it and gives it to the mesh.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/little_endian.h"
#include "script/builtin_call.h"
#include "script_world/world_builtins.h"
#include "tables/object_item2_table.h"

namespace {

namespace wb = world_builtins;

constexpr uint32_t parameters_size = 760;
constexpr uint32_t record_size = 680;
constexpr uint32_t phase_size = 172;

// Offsets in the script's particule_parameters.
namespace in {
constexpr uint32_t mesh_nr = 0, nb_particles = 4, pause = 8, nb_bursts = 12, box = 16,
                   direction_angle = 40, height_angle = 48, radius = 56, sort = 60,
                   dont_follow = 61, ambiant = 62, sunlight = 63, specular = 64, shininess = 68,
                   shinysize = 72, emissive = 76, texture = 80, smooth = 148, metal = 152,
                   translucid = 156, front = 160, life = 212, mode_uv = 728, u = 732, v = 736,
                   leash_id = 740, leash_mesh_nr = 744, leash_length = 748, leash_stretch = 752,
                   leash_physics = 756;
}
// Offsets in the particle record.
namespace out {
constexpr uint32_t texture = 8, smooth = 24, metal = 28, count = 32, pause = 36, bursts = 40,
                   start = 44, box = 52, direction = 76, height = 84, radius = 92, dont_follow = 96,
                   ambiant = 97, sunlight = 98, specular = 99, emissive = 100, u = 104, v = 108,
                   mode_uv = 112, sort = 113, phases = 116, leash_id = 632, leash_mesh_nr = 636,
                   leash_length = 640, leash_stretch = 644, leash_physics = 648, front = 651,
                   translucid = 652;
}

float f32(const uint8_t* p) { return load_f32(p); }
int32_t i32(const uint8_t* p) { return int32_t(load_u32(p)); }

// A vector with its last two components exchanged and scaled.
void exchanged(const uint8_t* from, uint8_t* to, float scale) {
  store_f32(to, f32(from) * scale);
  store_f32(to + 4, f32(from + 8) * scale);
  store_f32(to + 8, f32(from + 4) * scale);
}

bool within(float v, float low, float high) { return v >= low && v <= high; }  // NaN: false

int fail(pcode_machine& m, const char* text) {
  set_builtin_error(*m.context, "%s", text);
  return -1;
}

int check_material_parameters(pcode_machine& m, const uint8_t* p, uint8_t* r) {
  std::memset(r, 0, record_size);
  store_u32(r, 2);
  store_u32(r + out::count, load_u32(p + in::nb_particles));
  store_u32(r + out::pause, uint32_t(std::max(i32(p + in::pause), 66)));
  store_u32(r + out::bursts, load_u32(p + in::nb_bursts));
  // The start of the bursts is put in by the server, on its clock.
  exchanged(p + in::box, r + out::box, 1000.0f);
  exchanged(p + in::box + 12, r + out::box + 12, 1000.0f);
  std::memcpy(r + out::direction, p + in::direction_angle, 8);
  std::memcpy(r + out::height, p + in::height_angle, 8);
  float radius = f32(p + in::radius) * 1000.0f;
  store_f32(r + out::radius, radius < 0 ? 0.0f : radius);
  r[out::dont_follow] = p[in::dont_follow];
  r[out::ambiant] = p[in::ambiant];
  r[out::sunlight] = p[in::sunlight];
  int32_t shininess = i32(p + in::shininess), shinysize = i32(p + in::shinysize),
          specular = i32(p + in::specular);
  if (shininess < 0 || shininess > 4) return fail(m, "error: bad .shininess\n");
  if (shinysize < 0 || shinysize > 7) return fail(m, "error: bad .shinysize\n");
  if (specular < 0 || specular > 7) return fail(m, "error: bad .specular\n");
  if (!within(f32(p + in::smooth), 0.0f, 0.99f)) return fail(m, "error: bad .smooth\n");
  if (!within(f32(p + in::metal), 0.0f, 1.0f)) return fail(m, "error: bad .metal\n");
  if (!within(f32(p + in::translucid), 0.0f, 1.0f)) return fail(m, "error: bad .translucid\n");
  r[out::specular] =
      uint8_t(shininess > 0 && shinysize > 0 ? (shininess - 1) * 8 + 8 - shinysize : specular);
  std::memcpy(r + out::smooth, p + in::smooth, 4);
  std::memcpy(r + out::metal, p + in::metal, 4);
  std::memcpy(r + out::translucid, p + in::translucid, 4);
  store_u32(r + out::emissive, load_u32(p + in::emissive) & 0xFFFFFF);
  uint32_t length = std::min<uint32_t>(load_u16(p + in::texture), 32);
  if (length > 0) {
    std::u16string name(length, 0);
    for (uint32_t i = 0; i < length; ++i) name[i] = char16_t(load_u16(p + in::texture + 2 + 2 * i));
    uint8_t stored[32];
    if (wb::make_item_name(stored, name) < 0) return fail(m, "error: texture name invalid\n");
    if (wb::port_of(m) == nullptr) return fail(m, "error: texture not found\n");
    row_of<object_item2_table::layout> item;
    if (wb::find_current_object_item(m, item, stored) < 0)
      return fail(m, "error: texture not found\n");
    if (item[object_item2_table::type] != wb::kind_texture)
      return fail(m, "error: item is not texture\n");
    std::memcpy(r + out::texture, item + object_item2_table::content, 16);
  }
  r[out::sort] = p[in::sort];
  for (int phase = 0; phase < 3; ++phase) {
    const uint8_t* a = p + in::life + phase_size * phase;
    uint8_t* b = r + out::phases + phase_size * phase;
    std::memcpy(b, a, 8);  // durations
    for (int k = 0; k < 4; ++k) store_f32(b + 8 + 4 * k, f32(a + 8 + 4 * k) * 1000.0f);  // speeds
    for (int k = 0; k < 8; ++k) exchanged(a + 24 + 12 * k, b + 24 + 12 * k, 1000.0f);
    for (int k = 0; k < 8; ++k)
      store_f32(b + 120 + 4 * k, f32(a + 120 + 4 * k) * 1000.0f);  // sizes
    std::memcpy(b + 152, a + 152, 20);                             // colours and orientation
  }
  std::memcpy(r + out::u, p + in::u, 4);
  std::memcpy(r + out::v, p + in::v, 4);
  r[out::mode_uv] = uint8_t(load_u32(p + in::mode_uv) & 0xCF);
  std::memcpy(r + out::leash_id, p + in::leash_id, 16);
  r[out::leash_physics] = p[in::leash_physics];
  r[out::front] = p[in::front];
  return 0;
}

float length3(const uint8_t* v) {
  double x = f32(v), y = f32(v + 4), z = f32(v + 8);
  return float(std::sqrt(x * x + y * y + z * z));
}

bool range_pair(const uint8_t* at, float span, float low, float high) {
  float a = f32(at), b = f32(at + 4);
  return a <= b && b - a <= span && a >= low && b <= high;  // NaN: false
}

int check_particle_parameters(pcode_machine& m, uint8_t* r) {
  int32_t pause = i32(r + out::pause);
  if (pause > 86400000) return fail(m, "error: bad .pause\n");
  for (int k = 0; k < 3; ++k) {
    float low = f32(r + out::box + 4 * k), high = f32(r + out::box + 12 + 4 * k);
    if (!(low <= high && high - low <= 65536 && low >= -32768 && high <= 32768))
      return fail(m, "error: bad .box\n");
  }
  if (!range_pair(r + out::height, 360, -360, 360)) return fail(m, "error: bad .height_angle\n");
  if (!range_pair(r + out::direction, 360, -360, 360))
    return fail(m, "error: bad .direction_angle\n");
  if (!within(f32(r + out::leash_length), 0, 1024)) return fail(m, "error: bad .leash_length\n");
  if (!within(f32(r + out::leash_stretch), 0, 1)) return fail(m, "error: bad .leash_stretch\n");
  if (!(f32(r + out::radius) <= 65536)) return fail(m, "error: bad .radius\n");
  int64_t total = 0;
  for (int phase = 0; phase < 3; ++phase) {
    const uint8_t* b = r + out::phases + phase_size * phase;
    for (int j = 0; j < 2; ++j) {
      int32_t d = i32(b + 4 * j);
      if (d < 0 || d > 86400000) return fail(m, "error: bad .durations\n");
      if (!within(f32(b + 8 + 4 * j), -65536, 65536)) return fail(m, "error: bad .begin_speed\n");
      if (!within(f32(b + 16 + 4 * j), -65536, 65536)) return fail(m, "error: bad .end_speed\n");
      static const char* const vectors[4] = {
          "error: bad .begin_velocity\n", "error: bad .end_velocity\n",
          "error: bad .begin_acceleration\n", "error: bad .end_acceleration\n"};
      for (int k = 0; k < 4; ++k)
        if (!(length3(b + 24 + 24 * k + 12 * j) <= 65536)) return fail(m, vectors[k]);
      for (int k = 0; k < 2; ++k) {
        if (!within(f32(b + 120 + 8 * j + 4 * k), 0, 65536))
          return fail(m, "error: bad .begin_size\n");
        if (!within(f32(b + 136 + 8 * j + 4 * k), 0, 65536))
          return fail(m, "error: bad .end_size\n");
      }
    }
    if (i32(b) > i32(b + 4)) return fail(m, "error: bad .durations\n");
    if (!(f32(b + 8) <= f32(b + 12))) return fail(m, "error: bad .begin_speed\n");
    if (!(f32(b + 16) <= f32(b + 20))) return fail(m, "error: bad .end_speed\n");
    int32_t orientation = i32(b + 168);
    if (orientation < 0 || orientation > 3) return fail(m, "error: bad .orientation\n");
    total += (int64_t(i32(b)) + i32(b + 4)) / 2;
  }
  if (total == 0) {
    store_u32(r + out::count, 0);
  } else if (i32(r + out::bursts) == 1) {
    store_u32(r + out::pause, 66);
  } else {
    // 64-bit: a pause of 2^20 ms and more no longer fits 32 bits times 4096.
    int64_t cap = int64_t(pause) * 4096 / total;
    if (i32(r + out::count) > cap) store_u32(r + out::count, uint32_t(cap));
  }
  return 0;
}

int generate(pcode_machine& m, const uint8_t* p) {
  const script_world_services* w = m.context->world;
  if (w == nullptr || w->set_mesh_particles == nullptr) return E_INTERN_ERROR;
  int32_t mesh_nr = i32(p + in::mesh_nr);
  uint8_t record[record_size];
  bool emit = mesh_nr != 0 && i32(p + in::nb_particles) > 0 && i32(p + in::nb_bursts) >= 0;
  bool checked = true;
  if (emit) {
    checked =
        check_material_parameters(m, p, record) == 0 && check_particle_parameters(m, record) == 0;
    if (m.fault != nullptr) return 0;
  }
  int r = w->set_mesh_particles(w->user, *m.context, mesh_nr, emit && checked ? record : nullptr,
                                checked);
  return r < 0 || !checked ? E_BAD_ARGUMENT : 0;
}

int cmd_generate_particles(pcode_machine& m) {
  const uint8_t* p = m.bytes(m.pop_address(), parameters_size, false);
  if (m.fault != nullptr || p == nullptr) return 0;
  return generate(m, p);
}

// The older layouts, copied field by field into a zeroed record.
struct old_layout {
  uint32_t head, box, angles, radius, bools, specular, emissive, texture, characters, life, uv,
      leash;
};
constexpr old_layout gp{4, 20, 44, 60, 64, 68, 72, 76, 18, 116, 632, 0};
constexpr old_layout gp2{0, 16, 40, 56, 60, 64, 68, 72, 32, 140, 656, 668};

int from_old_layout(pcode_machine& m, const old_layout& l) {
  const uint8_t* o = m.bytes(m.pop_address(), parameters_size, false);
  if (m.fault != nullptr || o == nullptr) return 0;
  uint8_t p[parameters_size] = {};
  std::memcpy(p + in::mesh_nr, o + l.head, 16);
  std::memcpy(p + in::box, o + l.box, 24);
  std::memcpy(p + in::direction_angle, o + l.angles, 16);
  std::memcpy(p + in::radius, o + l.radius, 4);
  std::memcpy(p + in::sort, o + l.bools, 4);
  std::memcpy(p + in::specular, o + l.specular, 4);
  std::memcpy(p + in::emissive, o + l.emissive, 4);
  uint32_t length = std::min<uint32_t>(load_u16(o + l.texture), l.characters);
  store_u16(p + in::texture, uint16_t(length));
  std::memcpy(p + in::texture + 2, o + l.texture + 2, 2 * length);
  std::memcpy(p + in::life, o + l.life, 3 * phase_size);
  std::memcpy(p + in::mode_uv, o + l.uv, 12);
  if (l.leash != 0) {
    std::memcpy(p + in::leash_id, o + l.leash, 16);
    p[in::leash_physics] = o[l.leash + 16];
  }
  return generate(m, p);
}

int cmd_gp(pcode_machine& m) { return from_old_layout(m, gp); }
int cmd_gp2(pcode_machine& m) { return from_old_layout(m, gp2); }

const builtin_binding particles[] = {
    {u"generate_particles", cmd_generate_particles},
    {u"$gp", cmd_gp},
    {u"$gp2", cmd_gp2},
};

}  // namespace

std::span<const builtin_binding> particle_builtin_bindings() { return particles; }
