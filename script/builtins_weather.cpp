// get_weather, set_weather and earthquake: the weather of the domain the
// object stands in. Colours are ints on a 255 scale in scripts and floats
// on a 1.0 scale in the domain's weather block.
#include <cmath>
#include <cstring>

#include "core/little_endian.h"
#include "script/builtin_call.h"

namespace {

constexpr uint32_t weather_size = 196;
constexpr uint32_t EVENT_TYPE_START_EARTHQUAKE = 3000260;

// Offsets in the script's weather record.
namespace script_weather {
constexpr int fog = 0, set_clouds = 4, upper_clouds = 8, lower_clouds = 12;
constexpr int set_light = 16, lights = 20;        // ambient, sun, moon: int[3] each
constexpr int set_sky = 56, sky_colours = 60;     // sky, upper clouds, lower clouds
constexpr int set_sea = 96, sea_colour = 100, sea_floats = 112;  // distortion, swell, speed, x, y
}  // namespace script_weather

// Offsets in the stored weather block.
namespace block {
constexpr int set_light = 36, lights = 37;
constexpr int set_sky = 73, sky_colours = 74;
constexpr int set_sea = 110, sea_colour = 111, sea_floats = 123;
constexpr int sea_hidden_front = 32, sea_hidden_back = 143, size = 167;
}  // namespace block

int clamp_int(int32_t v, int low, int high) { return v < low ? low : v > high ? high : v; }

float clamp_float(float v, float low, float high) {
  if (!(v >= low)) return low;  // also NaN
  return v > high ? high : v;
}

int32_t colour_from_block(float f) {
  float p = f * 255.0f;
  if (!(p >= 0.0f)) return 0;
  if (p > 999.0f) p = 999.0f;
  return static_cast<int32_t>(p);
}

float colour_to_block(int32_t i) {
  constexpr float scale = static_cast<float>(1.0 / 255.0);
  return float(clamp_int(i, 0, 999)) * scale;
}

void colours_to_script(const uint8_t* from, uint8_t* to, int components) {
  for (int k = 0; k < components; ++k)
    store_u32(to + 4 * k, uint32_t(colour_from_block(load_f32(from + 4 * k))));
}

void colours_to_block(const uint8_t* from, uint8_t* to, int components) {
  for (int k = 0; k < components; ++k)
    store_f32(to + 4 * k, colour_to_block(int32_t(load_u32(from + 4 * k))));
}

bool have_weather_services(const script_world_services* w) {
  return w != nullptr && w->current_object_owner != nullptr && w->current_object_area != nullptr &&
         w->area_domain != nullptr && w->member_rank != nullptr &&
         w->read_domain_weather != nullptr && w->default_weather != nullptr;
}

// The domain of the object's area and its owner's rank there (0 for a
// non-member or unowned land).
uint32_t object_domain(const script_world_services* w, int& rank) {
  uint8_t owner[16], area[2];
  w->current_object_owner(w->user, owner);
  w->current_object_area(w->user, area);
  uint32_t domain = w->area_domain(w->user, area);
  rank = domain == 0 ? 0 : w->member_rank(w->user, domain, owner);
  return domain;
}

// The stored weather with each group whose flag is 0 taken from the defaults.
void read_weather(const script_world_services* w, uint32_t domain, uint8_t bytes[11],
                  uint8_t b[block::size]) {
  std::memset(bytes, 0, 11);
  std::memset(b, 0, block::size);
  if (domain != 0) w->read_domain_weather(w->user, domain, bytes, b);
  uint8_t defaults[block::size];
  w->default_weather(w->user, defaults);
  if (b[block::set_light] == 0) std::memcpy(b + block::lights, defaults + block::lights, 36);
  if (b[block::set_sky] == 0) std::memcpy(b + block::sky_colours, defaults + block::sky_colours, 36);
  if (b[block::set_sea] == 0) {
    std::memcpy(b, defaults, block::sea_hidden_front);
    std::memcpy(b + block::sea_colour, defaults + block::sea_colour, 32);
    std::memcpy(b + block::sea_hidden_back, defaults + block::sea_hidden_back,
                block::size - block::sea_hidden_back);
  }
}

int cmd_get_weather(pcode_machine& m) {
  uint8_t* out = m.bytes(m.pop_address(), weather_size, true);
  if (m.fault != nullptr || out == nullptr) return 0;
  const script_world_services* w = m.context->world;
  if (!have_weather_services(w)) return E_INTERN_ERROR;
  int rank = 0;
  uint32_t domain = object_domain(w, rank);
  uint8_t bytes[11], b[block::size];
  read_weather(w, domain, bytes, b);
  std::memset(out, 0, weather_size);
  using namespace script_weather;
  store_u32(out + fog, bytes[1]);
  if (bytes[3] != 0) {
    out[set_clouds] = 1;
    uint32_t v = bytes[3] - 1u;
    store_u32(out + upper_clouds, v >> 4);
    store_u32(out + lower_clouds, v & 15);
  }
  out[set_light] = b[block::set_light] != 0;
  colours_to_script(b + block::lights, out + lights, 9);
  out[set_sky] = b[block::set_sky] != 0;
  colours_to_script(b + block::sky_colours, out + sky_colours, 9);
  out[set_sea] = b[block::set_sea] != 0;
  colours_to_script(b + block::sea_colour, out + sea_colour, 3);
  std::memcpy(out + sea_floats, b + block::sea_floats, 20);
  return 0;
}

int cmd_set_weather(pcode_machine& m) {
  const uint8_t* in = m.bytes(m.pop_address(), weather_size, false);
  if (m.fault != nullptr || in == nullptr) return 0;
  const script_world_services* w = m.context->world;
  if (!have_weather_services(w) || w->store_domain_weather == nullptr) return E_INTERN_ERROR;
  int rank = 0;
  uint32_t domain = object_domain(w, rank);
  if (rank < 5) return E_BAD_ARGUMENT;
  uint8_t bytes[11], b[block::size];
  read_weather(w, domain, bytes, b);
  using namespace script_weather;
  bytes[1] = uint8_t(clamp_int(int32_t(load_u32(in + fog)), 0, 15));
  if (in[set_clouds] == 0) {
    bytes[3] = 0;
  } else {
    int upper = clamp_int(int32_t(load_u32(in + upper_clouds)), 0, 9);
    int lower = clamp_int(int32_t(load_u32(in + lower_clouds)), 0, 9);
    bytes[3] = uint8_t((upper << 4) + lower + 1);
  }
  b[block::set_light] = in[set_light] != 0;
  if (b[block::set_light]) colours_to_block(in + lights, b + block::lights, 9);
  b[block::set_sky] = in[set_sky] != 0;
  if (b[block::set_sky]) colours_to_block(in + sky_colours, b + block::sky_colours, 9);
  b[block::set_sea] = in[set_sea] != 0;
  if (b[block::set_sea]) {
    colours_to_block(in + sea_colour, b + block::sea_colour, 3);
    static const float low[5] = {0.0f, 0.0f, 0.0f, -9.9f, -9.9f};
    static const float high[5] = {9999.0f, 9.9f, 9.9f, 9.9f, 9.9f};
    for (int k = 0; k < 5; ++k)
      store_f32(b + block::sea_floats + 4 * k,
                clamp_float(load_f32(in + sea_floats + 4 * k), low[k], high[k]));
  }
  w->store_domain_weather(w->user, bytes, b, domain);
  return 0;
}

int cmd_earthquake(pcode_machine& m) {
  float duration = m.pop_float();
  int32_t intensity = m.pop_int();
  if (m.fault != nullptr) return 0;
  if (intensity < 0 || intensity > 100 || !(duration >= 0.0f && duration <= 30.0f))
    return E_BAD_ARGUMENT;
  const script_world_services* w = m.context->world;
  if (!have_weather_services(w) || w->send_to_domain_sessions == nullptr) return E_INTERN_ERROR;
  int rank = 0;
  uint32_t domain = object_domain(w, rank);
  if (rank < 6) return 0;
  uint8_t job[12];
  store_u32(job, EVENT_TYPE_START_EARTHQUAKE);
  store_u32(job + 4, uint32_t(intensity));
  store_f32(job + 8, duration);
  w->send_to_domain_sessions(w->user, domain, 3, job, sizeof job);
  return 0;
}

const builtin_binding weather[] = {
    {u"get_weather", cmd_get_weather},
    {u"set_weather", cmd_set_weather},
    {u"earthquake", cmd_earthquake},
};

}  // namespace

std::span<const builtin_binding> weather_builtin_bindings() { return weather; }
