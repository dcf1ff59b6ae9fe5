// Domain information, environment and colours.
#include "client/session/domain_info.h"

#include <cstring>
#include <vector>

#include "client/app/user_port.h"
#include "client/cache/cache_store.h"
#include "client/session/capture_seams.h"
#include "client/session/own_position.h"
#include "client/session/server_connection.h"
#include "client/world/command_queues.h"
#include "client/world/own_moves.h"
#include "client/world/world_tables.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/process_role.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/schema_client.h"
#include "world/stored_containers.h"
#include "render/environment.h"

namespace {

void put_on_server_session(uint8_t channel, std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(channel, uint32_t(session), job);
}

// A texture is complete at its top level, in one cache transaction.
bool texture_cached(const uint8_t sign[16]) {
  if (cache_database < 0) return false;
  cache_transaction t;
  t.begin_or_join(cache_database, "request_missing_colour_textures()");
  bool cached = is_container_cached(CONTAINER_TEXTURE, sign, true);
  t.commit_or_stop("request_missing_colour_textures()");
  return cached;
}

bool zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

// Both applies in turn, so that the last one to run has read the newest
// keys and entries.
checked_mutex apply_lock;

checked_mutex colour_lock;
struct colour_state {
  uint8_t bytes[DOMAIN_ENVIRONMENT_BYTES] = {};
  uint8_t block[DOMAIN_WEATHER_SIZE] = {};
  uint8_t world[WORLD_COLOURS_SIZE] = {};
  bool colours_changed = false;
  uint32_t update_count = 0;
};
colour_state colours KEROVA_GUARDED_BY(colour_lock);

checked_mutex domain_info_lock;
domain_info_colours info_colours KEROVA_GUARDED_BY(domain_info_lock);

checked_mutex place_lock;
std::u16string place_text KEROVA_GUARDED_BY(place_lock);
bool place_waiting KEROVA_GUARDED_BY(place_lock) = false;

// The target key as the last apply saw it.
domain_key target_copy KEROVA_GUARDED_BY(apply_lock){};

// French, English, German.
const char16_t* const free_land_text[3] = {u"terrain libre", u"free land", u"freies Land"};
const char16_t* const sea_text[3] = {u"mer", u"sea", u"Meer"};

const char16_t* in_language(const char16_t* const texts[3]) {
  int l = interface_language;
  return texts[l >= 0 && l <= 2 ? l : 1];
}

// The 32-unit field, zero-filled: the text ends at its first 0.
void set_place_text(const char16_t* units, size_t n) {
  std::u16string text;
  for (size_t i = 0; i < n && i < 32 && units[i] != 0; ++i) text.push_back(units[i]);
  checked_lock g(place_lock);
  place_text = text;
  place_waiting = true;
}

void set_place_name(const uint8_t name[64]) {
  char16_t units[32];
  for (size_t i = 0; i < 32; ++i) units[i] = char16_t(load_u16(name + 2 * i));
  set_place_text(units, 32);
}

void set_place_literal(const char16_t* text) {
  set_place_text(text, std::char_traits<char16_t>::length(text));
}

bool own_avatar_seated() {
  checked_lock g(seat_state_lock);
  return seat.seat.seated != 0;
}

const uint8_t* domain_bytes(const domain_entry& e) { return e.info.bytes + DOMAIN_RECORD_BYTES; }
int8_t member_rank(const uint8_t* record) { return int8_t(record[DOMAIN_RECORD_RANK]); }

// The entry when it is open and its information has arrived.
bool valid_entry(uint32_t domain_id, domain_entry& e) {
  return domain_id != 0 && copy_domain_entry(domain_id, e) && e.valid;
}

float load_float(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

void floats_from(float* out, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = load_float(p + 4 * i);
}

}  // namespace

void (*domain_put_job)(uint8_t channel, std::span<const uint8_t> job) = put_on_server_session;
void (*domain_environment_changed)() = nullptr;
bool (*domain_texture_cached)(const uint8_t sign[16]) = texture_cached;

std::atomic<bool> webcams_allowed{false};
std::atomic<bool> microphones_allowed{false};
std::atomic<bool> sea_water{false};
std::atomic<bool> restricted_view_objects{false};
std::atomic<bool> restricted_view_range{false};
std::atomic<bool> camera_area_recheck{false};

// Rights ---------------------------------------------------------------------

int treat_event_domain_enter_info_changed(uint8_t, int32_t, std::span<const uint8_t> job) {
  if (job.size() != 4 + DOMAIN_ENTRY_RECORD_SIZE) {
    trace_printf("error: treat_event_domain_enter_info_changed() : length %zu\n", job.size());
    return 0;
  }
  store_domain_enter_info(job.data() + 4);
  return 0;
}

void store_domain_enter_info(const uint8_t record[DOMAIN_ENTRY_RECORD_SIZE]) {
  domain_info info;
  std::memcpy(info.bytes, record, DOMAIN_ENTRY_RECORD_SIZE);
  domain_entry before;
  if (!replace_domain_info(info, before)) return;  // not open: dropped
  uint32_t id = load_u32(record);
  if ((member_rank(record) < 0) != (member_rank(before.info.bytes) < 0)) {
    current_user_port().post_to_dialog(5, 400);  // People
  }
  const uint8_t* now = record + DOMAIN_RECORD_BYTES;
  const uint8_t* was = domain_bytes(before);
  if (now[9] != was[9]) domain_byte9_changed_command(id, now[9]);
  if (now[10] != was[10]) domain_byte10_changed_command(id, now[10]);
  if (id == current_domain_key().domain_id) apply_current_domain();
  domain_key t = target_domain_key();
  if (id == t.domain_id || id == t.rights_domain_id) apply_target_domain();
}

void domain_byte9_changed_command(uint32_t domain_id, uint8_t value) {
  post_domain_flag(OBJECT_DOMAIN_FLAG_A, domain_id, value);
}

void domain_byte10_changed_command(uint32_t domain_id, uint8_t value) {
  post_domain_flag(OBJECT_DOMAIN_FLAG_B, domain_id, value);
}

void apply_current_domain() {
  checked_lock g(apply_lock);
  domain_key k = current_domain_key();
  if (k.area_status != 1 || k.domain_id == 0) {
    set_webcams_allowed(false);
    set_microphones_allowed(false);
    return;
  }
  domain_entry e;
  if (!valid_entry(k.domain_id, e)) return;  // the rights stay until it arrives
  const uint8_t* b = domain_bytes(e);
  set_webcams_allowed(b[2] != 0 && b[9] == 0);
  set_microphones_allowed(b[8] != 0 && b[9] == 0);
  if (member_rank(e.info.bytes) < 0 &&
      (process_role == PROCESS_ROLE_CHAT_CLIENT || own_avatar_seated())) {
    trace_printf("info: banned from domain %u, sent to the default start\n", k.domain_id);
    teleport_to_default_start();
  }
}

void set_webcams_allowed(bool allowed) {
  if (!allowed) stop_webcam_broadcast();
  webcams_allowed = allowed;
}

void set_microphones_allowed(bool allowed) {
  // micro_stop_and_close takes the voice lock itself.
  if (!allowed && microphone_running()) micro_stop_and_close();
  microphones_allowed = allowed;
  if (process_role == PROCESS_ROLE_CHAT_CLIENT) current_user_port().post_to_dialog(46, 100);
}

void stop_webcam_broadcast() {
  if (!webcam_broadcasting.exchange(false)) return;
  if (capture_devices.stop_webcam_worker) capture_devices.stop_webcam_worker();
  uint8_t job[5];
  store_u32(job, REQUEST_TYPE_START_STOP_WEBCAM);
  job[4] = 0;
  domain_put_job(4, {job, sizeof job});
}

void teleport_to_default_start() {
  world_position p{};
  p.x = 32768.0f;
  p.y = 0.0f;
  p.z = 32768.0f;
  p.quaternion[3] = 1.0f;
  p.matrix[0] = p.matrix[4] = p.matrix[8] = 1.0f;
  p.area_x = p.area_z = 0;
  p.level = 2;
  set_teleport_target(p);
}

// Look -----------------------------------------------------------------------

void apply_target_domain() {
  {
    checked_lock g(apply_lock);
    domain_key k = target_domain_key();
    target_copy = k;
    domain_entry e;
    if (k.area_status == 1 && k.domain_id != 0) {
      if (valid_entry(k.domain_id, e)) {
        set_place_name(e.info.bytes + DOMAIN_RECORD_NAME);
        apply_domain_environment(e.info.bytes, true);
        sea_water = domain_bytes(e)[5] != 0;
      }
    } else if (k.area_status == 1) {
      set_place_literal(in_language(free_land_text));
      if (k.rights_domain_id == 0) {
        clear_domain_environment();
        sea_water = false;
      } else if (valid_entry(k.rights_domain_id, e)) {
        apply_domain_environment(e.info.bytes, false);
        sea_water = domain_bytes(e)[5] != 0;
      }
    } else {
      set_place_literal(in_language(sea_text));
      if (k.rights_domain_id == 0) {
        clear_domain_environment();
      } else if (valid_entry(k.rights_domain_id, e)) {
        apply_domain_environment(e.info.bytes, false);
      }
      sea_water = true;
    }
    camera_area_recheck = true;
  }
  current_user_port().wake_main_window(200);
  current_user_port().post_to_dialog(14, 300);  // My Roles
}

void apply_domain_environment(const uint8_t entry[DOMAIN_ENTRY_RECORD_SIZE], bool full) {
  const uint8_t* b = entry + DOMAIN_RECORD_BYTES;
  uint8_t bytes[DOMAIN_ENVIRONMENT_BYTES] = {b[0], b[4], b[1], b[3], b[10]};
  bool restricted =
      full && ((b[7] != 0 && server_connection.adult_flag == 0) || member_rank(entry) < 0);
  if (restricted) bytes[2] = 15;
  restricted_view_objects = restricted;
  restricted_view_range = restricted;
  store_domain_environment(entry + DOMAIN_RECORD_WEATHER, bytes);
}

void clear_domain_environment() {
  restricted_view_objects = false;
  restricted_view_range = false;
  uint8_t block[DOMAIN_WEATHER_SIZE] = {};
  uint8_t bytes[DOMAIN_ENVIRONMENT_BYTES] = {};
  store_domain_environment(block, bytes);
}

void store_domain_environment(const uint8_t block[DOMAIN_WEATHER_SIZE],
                              const uint8_t bytes[DOMAIN_ENVIRONMENT_BYTES]) {
  bool changed = false;
  {
    checked_lock g(colour_lock);
    if (std::memcmp(colours.bytes, bytes, DOMAIN_ENVIRONMENT_BYTES) != 0 ||
        std::memcmp(colours.block, block, DOMAIN_WEATHER_SIZE) != 0) {
      std::memcpy(colours.bytes, bytes, DOMAIN_ENVIRONMENT_BYTES);
      std::memcpy(colours.block, block, DOMAIN_WEATHER_SIZE);
      colours.colours_changed = changed = true;
    }
    ++colours.update_count;
  }
  if (changed && domain_environment_changed) domain_environment_changed();
}

domain_environment_copy read_domain_environment() {
  domain_environment_copy c;
  checked_lock g(colour_lock);
  std::memcpy(c.bytes, colours.bytes, sizeof c.bytes);
  std::memcpy(c.block, colours.block, sizeof c.block);
  std::memcpy(c.world_colours, colours.world, sizeof c.world_colours);
  c.update_count = colours.update_count;
  return c;
}

bool take_colours_changed() {
  checked_lock g(colour_lock);
  bool was = colours.colours_changed;
  colours.colours_changed = false;
  return was;
}

// The world colour record in the order of the renderer's source: the two
// signatures, 18 colour floats, the vector, the byte value, the 32-bit
// value, the parameter vector and its seven values, the two bytes (163 of
// the 164 bytes). Over it the domain gives its own sky textures when its
// block names any, and its fog and clouds while a domain environment is
// set.
void read_environment_sources(environment_source& fallback, environment_source& domain) {
  domain_environment_copy c = read_domain_environment();
  const uint8_t* w = c.world_colours;
  fallback = {};
  std::memcpy(fallback.signatures, w, 32);
  floats_from(fallback.colours, w + 32, 18);
  floats_from(fallback.vector, w + 104, 3);
  fallback.byte_value = w[116];
  fallback.value32 = load_float(w + 117);
  floats_from(fallback.parameter_vector, w + 121, 3);
  for (int i = 0; i < 7; ++i) fallback.parameters[i] = load_u32(w + 133 + 4 * i);
  fallback.bytes[0] = w[161];
  fallback.bytes[1] = w[162];
  fallback.present_signatures = fallback.present_colours = fallback.present_vector =
      fallback.present_byte_value = fallback.present_value32 = fallback.present_parameters =
          fallback.present_bytes = 1;
  domain = {};
  std::memcpy(domain.signatures, c.block, 32);
  domain.present_signatures = zero(c.block, 32) ? 0 : 1;
  domain.bytes[0] = c.bytes[2];
  domain.bytes[1] = c.bytes[3];
  domain.present_bytes =
      zero(c.bytes, DOMAIN_ENVIRONMENT_BYTES) && zero(c.block, DOMAIN_WEATHER_SIZE) ? 0 : 1;
}

bool take_domain_place_text(std::u16string& out) {
  checked_lock g(place_lock);
  if (!place_waiting) return false;
  place_waiting = false;
  out = place_text;
  return true;
}

std::u16string domain_place_text() {
  checked_lock g(place_lock);
  return place_text;
}

// Colours --------------------------------------------------------------------

bool request_missing_colour_textures(std::span<const uint8_t> signatures) {
  std::vector<uint8_t> job(5);
  store_u32(job.data(), REQUEST_TYPE_LOAD_CONTAINERS);
  job[4] = 14;
  size_t entries = 0;
  for (size_t i = 0; i + 16 <= signatures.size() && entries < LOAD_CONTAINERS_MAX; i += 16) {
    const uint8_t* sign = signatures.data() + i;
    if (zero(sign, 16) || domain_texture_cached(sign)) continue;
    job.push_back(CONTAINER_TEXTURE);
    job.push_back(0xFF);
    job.insert(job.end(), sign, sign + 16);
    ++entries;
  }
  if (entries == 0) return true;
  domain_put_job(6, job);
  return false;
}

int treat_event_get_kerova_colors(uint8_t, int32_t, std::span<const uint8_t> job) {
  if (job.size() != 4 + WORLD_COLOURS_SIZE) {
    trace_printf("error: treat_event_get_kerova_colors() : length %zu\n", job.size());
    return 0;
  }
  const uint8_t* record = job.data() + 4;
  if (!request_missing_colour_textures({record, 32})) {
    uint8_t again[4];
    store_u32(again, REQUEST_TYPE_GET_KEROVA_COLORS);
    domain_put_job(6, {again, sizeof again});
    return 0;
  }
  store_world_colours(record);
  checked_lock g(domain_info_lock);
  std::memcpy(info_colours.default_colours, record, WORLD_COLOURS_SIZE);
  return 0;
}

int treat_event_get_domain_colors(uint8_t, int32_t, std::span<const uint8_t> job) {
  if (job.size() != 8 + DOMAIN_WEATHER_SIZE + 4) {
    trace_printf("error: treat_event_get_domain_colors() : length %zu\n", job.size());
    return 0;
  }
  uint32_t domain_id = load_u32(job.data() + 4);
  const uint8_t* block = job.data() + 8;
  uint32_t key = load_u32(job.data() + 8 + DOMAIN_WEATHER_SIZE);
  if (!request_missing_colour_textures({block, 32})) {
    uint8_t again[12];
    store_u32(again, REQUEST_TYPE_GET_DOMAIN_COLORS);
    store_u32(again + 4, domain_id);
    store_u32(again + 8, key);
    domain_put_job(6, {again, sizeof again});
    return 0;
  }
  store_domain_colours_answer(domain_id, block, key);
  return 0;
}

void store_world_colours(const uint8_t record[WORLD_COLOURS_SIZE]) {
  {
    checked_lock g(colour_lock);
    std::memcpy(colours.world, record, WORLD_COLOURS_SIZE);
    colours.colours_changed = true;
  }
  if (domain_environment_changed) domain_environment_changed();
}

void store_domain_colours_answer(uint32_t domain_id, const uint8_t block[DOMAIN_WEATHER_SIZE],
                                 uint32_t request_key) {
  {
    checked_lock g(domain_info_lock);
    if (request_key != info_colours.awaited_key) return;  // an older request's answer
    info_colours.domain_id = domain_id;
    std::memcpy(info_colours.block, block, DOMAIN_WEATHER_SIZE);
    info_colours.received = true;
  }
  current_user_port().post_to_dialog(12, 100);  // Domain Info
}

uint32_t next_domain_colours_key() {
  checked_lock g(domain_info_lock);
  info_colours.received = false;
  return ++info_colours.awaited_key;
}

domain_info_colours read_domain_info_colours() {
  checked_lock g(domain_info_lock);
  return info_colours;
}

// World start ----------------------------------------------------------------

void reset_domain_state() {
  {
    checked_lock g(colour_lock);
    std::memset(colours.bytes, 0, sizeof colours.bytes);
    std::memset(colours.block, 0, sizeof colours.block);
    colours.update_count = 0;
  }
  {
    checked_lock g(apply_lock);
    target_copy = {};
  }
  restricted_view_objects = restricted_view_range = false;
  sea_water = false;
  checked_lock g(place_lock);
  place_waiting = false;
}
