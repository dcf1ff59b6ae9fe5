// The avatar table, its frame step and its queries.
#include "client/world/avatar_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "client/world/avatar_list.h"
#include "client/world/body_sweeps.h"
#include "client/world/scene_world.h"
#include "core/fatal.h"
#include "core/trace.h"

avatar_world_hooks avatar_hooks_of_world;
const ::avatar_hooks* avatar_motion_hooks = nullptr;

namespace {

struct table_record {
  std::vector<std::unique_ptr<client_avatar_entry>> entries;  // ordered by distance
  std::unordered_map<uint16_t, client_avatar_entry*> ids;
  int visible = 0;
  bool expiry = false;
  uint32_t expiry_time = 0;
  uint32_t restamp_time = 0;
  int32_t partner = -1;
  world_position reference{};
  packed_position reference_packed{};
  bool force_reference = true;
  uint32_t last_frame = 0;
  float focus_offset[3] = {};
};
table_record table;
::avatar_table motion_table;
constexpr size_t POSITION_AND_HEADING_BYTES = 14;
// The position and heading last told to the avatar window, by avatar; an
// avatar not here has the position far below every area (level -128, y 0)
// so that its first state is reported.
std::unordered_map<uint16_t, std::array<uint8_t, POSITION_AND_HEADING_BYTES>> last_reported;

const avatar_world_hooks& hooks() { return avatar_hooks_of_world; }

uint32_t now_ms() { return hooks().now ? hooks().now() : 0; }

void identity(matrix4& m) {
  std::memset(&m, 0, sizeof m);
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
}

bool is_zero(const uint8_t* sign, size_t n = 16) {
  for (size_t i = 0; i < n; ++i)
    if (sign[i]) return false;
  return true;
}

bool own_id(uint16_t& id) { return hooks().own_avatar_id && hooks().own_avatar_id(id); }

bool is_own(const client_avatar_entry& e) {
  uint16_t id;
  return own_id(id) && id == e.avatar_id;
}

// The reference point packed, its coordinates held inside the area.
void pack_reference(const world_position& p, packed_position& out) {
  world_position q = p;
  for (float* c : {&q.x, &q.y, &q.z}) {
    if (!std::isfinite(*c) || *c < 0) *c = 0;
    if (*c >= AREA_SIZE) *c = std::nextafter(AREA_SIZE, 0.0f);
  }
  pack_area_position(q, out);
}

bool same_reference(const world_position& a, const world_position& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.orientation.x == b.orientation.x &&
         a.orientation.y == b.orientation.y && a.orientation.z == b.orientation.z &&
         a.orientation.w == b.orientation.w && a.area_x == b.area_x && a.area_z == b.area_z &&
         a.level == b.level;
}

client_avatar_entry* find_entry(uint16_t id) {
  auto found = table.ids.find(id);
  return found == table.ids.end() ? nullptr : found->second;
}

void release_entry(client_avatar_entry& e) {
  if (hooks().release_avatar) hooks().release_avatar(e);
  if (hooks().release_animations) hooks().release_animations(e.animations);
}

// The leaving avatars count down once per sweep; the expired ones go, the
// others keeping their order.
void expiry_sweep(uint32_t now) {
  if (!table.expiry || now - table.expiry_time < AVATAR_SWEEP_PERIOD_MS) return;
  table.expiry_time = now;
  table.expiry = false;
  auto& v = table.entries;
  for (size_t i = 0; i < v.size();) {
    client_avatar_entry& e = *v[i];
    if (!e.leaving) {
      ++i;
      continue;
    }
    if (--e.countdown > 0) {
      table.expiry = true;
      ++i;
      continue;
    }
    table.ids.erase(e.avatar_id);
    release_entry(e);
    v.erase(v.begin() + ptrdiff_t(i));
  }
}

void add_use(std::vector<avatar_container_use>& uses, uint8_t type, const uint8_t* sign) {
  if (is_zero(sign)) return;
  avatar_container_use u{type, {}};
  std::memcpy(u.sign, sign, 16);
  uses.push_back(u);
}

void restamp(uint32_t now) {
  if (now - table.restamp_time <= AVATAR_RESTAMP_PERIOD_MS) return;
  table.restamp_time = now;
  std::vector<avatar_container_use> uses;
  for (const auto& p : table.entries) {
    const client_avatar_entry& e = *p;
    for (const avatar_skin_part& s : e.skin) add_use(uses, 1, s.sign);
    add_use(uses, 9, e.shape_sign);
    for (const avatar_override_slot& o : e.overrides) add_use(uses, 7, o.sign);
    for (const avatar_attachment_slot& a : e.attachments) add_use(uses, 2, a.sign);
    for (int i = 0; i < e.animations.count; ++i)
      if (e.animations.slots[i].animation)
        add_use(uses, 7, e.animations.slots[i].animation->signature.data());
  }
  if (hooks().stamp_containers) hooks().stamp_containers(uses);
}

void retries() {
  const avatar_world_hooks& h = hooks();
  if (h.take_shape_retry && h.take_shape_retry()) {
    for (const auto& p : table.entries)
      if (p->shape_waiting && h.set_avatar_shape) h.set_avatar_shape(*p, p->shape_sign);
  }
  if (h.take_override_retry && h.take_override_retry()) {
    for (const auto& p : table.entries)
      for (uint32_t s = 0; s < AVATAR_OVERRIDE_SLOTS; ++s)
        if (p->overrides[s].waiting && h.set_animation_override)
          h.set_animation_override(*p, s, p->overrides[s].sign);
  }
  if (h.take_attachment_retry && h.take_attachment_retry()) {
    for (const auto& p : table.entries)
      for (uint32_t s = 0; s < AVATAR_ATTACHMENT_SLOTS; ++s)
        if (p->attachments[s].waiting && h.set_attachment)
          h.set_attachment(*p, s, p->attachments[s].sign);
  }
}

// The entry of the message's avatar, made when it is new and there is room.
client_avatar_entry* entry_for(uint16_t id) {
  if (client_avatar_entry* e = find_entry(id)) return e;
  if (table.entries.size() >= size_t(AVATAR_TABLE_CAPACITY)) return nullptr;
  auto e = std::make_unique<client_avatar_entry>();
  e->avatar_id = id;
  client_avatar_entry* raw = e.get();
  table.ids[id] = raw;
  table.entries.push_back(std::move(e));
  return raw;
}

void two_person_animation(client_avatar_entry& e, const avatar_message& m) {
  const avatar_world_hooks& h = hooks();
  bool has_partner = !is_zero(m.partner);
  if (m.flag) {
    table.partner = -1;
    if (has_partner) {
      for (const auto& p : table.entries) {
        if (p.get() == &e || p->distance >= AVATAR_PARTNER_RANGE) continue;
        if (h.start_animation) h.start_animation(p->animations, m.partner, ANIMATION_CLASS_LOCAL, 0);
        table.partner = p->avatar_id;
        break;
      }
    }
    if (h.start_animation) h.start_animation(e.animations, m.sign, ANIMATION_CLASS_LOCAL, 0);
    if (h.stop_animation_preview) h.stop_animation_preview();
    return;
  }
  bool finish = m.flag2 == 0;
  if (has_partner && table.partner >= 0) {
    client_avatar_entry* partner = find_entry(uint16_t(table.partner));
    if (partner && h.stop_animation)
      h.stop_animation(partner->animations, m.partner, ANIMATION_CLASS_LOCAL, finish);
  }
  if (h.stop_animation) h.stop_animation(e.animations, m.sign, ANIMATION_CLASS_LOCAL, finish);
}

bool slot_in_range(const avatar_message& m, uint32_t limit, const char* what) {
  if (m.slot < limit) return true;
  trace_printf("error: update_avatars() : %s %u of avatar %u out of range - dropped\n", what,
               unsigned(m.slot), unsigned(m.avatar_id));
  return false;
}

bool extra_of_size(const avatar_message& m, size_t size) {
  if (m.extra.size() == size) return true;
  trace_printf("error: update_avatars() : message %u of avatar %u with %zu bytes - dropped\n",
               unsigned(m.kind), unsigned(m.avatar_id), m.extra.size());
  return false;
}

// One message on its entry; true when the ranking must be redone.
bool handle_message(client_avatar_entry& e, avatar_message& m) {
  const avatar_world_hooks& h = hooks();
  switch (m.kind) {
    case AVATAR_MESSAGE_STATE:
      if (e.leaving) return false;
      e.state = m.state;
      e.state_changed = 1;
      update_avatar_distance(e);
      return true;
    case AVATAR_MESSAGE_LEFT:
      e.leaving = 1;
      e.countdown = AVATAR_LEAVE_SWEEPS;
      table.expiry = true;
      e.distance = AVATAR_FAR_DISTANCE;
      if (e.webcam_available && h.webcam_left) h.webcam_left(e.avatar_id);
      return true;
    case AVATAR_MESSAGE_BASIC_INFO: {
      e.avatar_kind = m.flag;
      std::memcpy(e.user_signature, m.sign, 16);
      e.display_name.clear();
      if (h.format_user_name) h.format_user_name(m.extra, e.display_name);
      if (e.display_name.size() > size_t(AVATAR_NAME_MAX)) e.display_name.resize(AVATAR_NAME_MAX);
      e.info_known = 1;
      return true;
    }
    case AVATAR_MESSAGE_TWO_PERSON_ANIMATION:
      two_person_animation(e, m);
      return false;
    case AVATAR_MESSAGE_ANIMATION:
      if (m.flag) {
        if (h.start_animation) h.start_animation(e.animations, m.sign, ANIMATION_CLASS_SERVER, 0);
      } else if (h.stop_animation) {
        h.stop_animation(e.animations, m.sign, ANIMATION_CLASS_SERVER, true);
      }
      return false;
    case AVATAR_MESSAGE_STOP_ANIMATIONS:
      if (h.stop_server_animations) h.stop_server_animations(e.animations);
      return false;
    case AVATAR_MESSAGE_TEXTURE_ARRIVED:
      if (!h.set_skin_part) return false;
      for (const auto& p : table.entries)
        for (uint32_t part = 0; part < AVATAR_SKIN_PARTS; ++part)
          if (p->skin[part].state == SKIN_PART_WAITING && std::memcmp(p->skin[part].sign, m.sign, 16) == 0)
            h.set_skin_part(*p, part, m.sign);
      return false;
    case AVATAR_MESSAGE_SKIN:
      if (slot_in_range(m, AVATAR_SKIN_PARTS, "skin part") && h.set_skin_part)
        h.set_skin_part(e, m.slot, m.sign);
      return false;
    case AVATAR_MESSAGE_SKIN_IMAGE:
      if (slot_in_range(m, AVATAR_SKIN_PARTS, "skin part") && h.apply_skin_part_image)
        h.apply_skin_part_image(e, m.slot, m.sign, m.image, m.value);
      return false;
    case AVATAR_MESSAGE_SKIN_ATLAS:
      if (e.skin_atlas && int32_t(m.value) == e.wanted_skin_level) {
        e.loaded_skin_level = int32_t(m.value);
        if (h.replace_skin_atlas) h.replace_skin_atlas(e, m.image);
      }
      return false;
    case AVATAR_MESSAGE_SHAPE:
      if (h.set_avatar_shape) h.set_avatar_shape(e, m.sign);
      return false;
    case AVATAR_MESSAGE_SHAPE_PREVIEW:
      if (extra_of_size(m, SHAPE_RECORD_SIZE)) std::memcpy(e.shape.data(), m.extra.data(), SHAPE_RECORD_SIZE);
      return false;
    case AVATAR_MESSAGE_ATTACHMENT:
      if (slot_in_range(m, AVATAR_ATTACHMENT_SLOTS, "attachment slot") && h.set_attachment)
        h.set_attachment(e, m.slot, m.sign);
      return false;
    case AVATAR_MESSAGE_ATTACHMENT_CHANGE:
      if (slot_in_range(m, AVATAR_ATTACHMENT_SLOTS, "attachment slot") &&
          extra_of_size(m, AVATAR_ATTACHMENT_ATTRIBUTES) && h.change_attachment_part)
        h.change_attachment_part(e, m.slot, m.value,
                                 std::span<const uint8_t, AVATAR_ATTACHMENT_ATTRIBUTES>(m.extra.data(),
                                                                                     AVATAR_ATTACHMENT_ATTRIBUTES));
      return false;
    case AVATAR_MESSAGE_WEBCAM_AVAILABLE:
      e.webcam_available = m.flag;
      return false;
    case AVATAR_MESSAGE_WEBCAM_VIEWED:
      e.webcam_request_pending = 0;
      e.webcam_viewing = m.flag;
      if (!m.flag && h.release_webcam_texture) h.release_webcam_texture(e);
      return false;
    case AVATAR_MESSAGE_WEBCAM_FRAME:
      if (h.upload_webcam_frame) h.upload_webcam_frame(e, m.image);
      e.webcam_frame = int32_t(m.value);
      return false;
    case AVATAR_MESSAGE_WEBCAM_SWITCH:
      e.webcam_show = !e.webcam_show;
      return false;
    case AVATAR_MESSAGE_HIDE_WEBCAMS:
      for (const auto& p : table.entries) p->webcam_show = 0;
      return false;
    case AVATAR_MESSAGE_ANIMATION_OVERRIDE:
      if (slot_in_range(m, AVATAR_OVERRIDE_SLOTS, "override slot") && h.set_animation_override)
        h.set_animation_override(e, m.slot, m.sign);
      return false;
    case AVATAR_MESSAGE_VOICE_LEVEL:
      if (h.voice_level) h.voice_level(e, m.value);
      return false;
    case AVATAR_MESSAGE_ATTACHMENT_ANIMATIONS:
      if (slot_in_range(m, AVATAR_ATTACHMENT_SLOTS, "attachment slot") &&
          extra_of_size(m, AVATAR_ATTACHMENT_ANIMATION_KEYS) && h.set_attachment_animations)
        h.set_attachment_animations(
            e, m.slot,
            std::span<const uint8_t, AVATAR_ATTACHMENT_ANIMATION_KEYS>(m.extra.data(), AVATAR_ATTACHMENT_ANIMATION_KEYS));
      return false;
    default:
      return false;
  }
}

// Sort, skin levels, loads and releases.
void rank_avatars(float detail_base) {
  const avatar_world_hooks& h = hooks();
  std::stable_sort(table.entries.begin(), table.entries.end(),
                   [](const auto& a, const auto& b) { return a->distance < b->distance; });
  table.visible = 0;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    client_avatar_entry& e = *table.entries[i];
    int32_t level = int32_t(std::trunc(std::log2(float(e.distance) + 1.0f) - detail_base)) + 3;
    level = std::clamp(level, 0, 3);
    if (h.set_skin_level) h.set_skin_level(e, level - 1, level);
    if (i < size_t(AVATAR_LOAD_COUNT) && e.distance <= AVATAR_LOAD_RADIUS) {
      if (!e.info_known && !e.info_requested) {
        if (h.request_avatar_info) h.request_avatar_info(AVATAR_INFO_PURPOSE, e.avatar_id);
        e.info_requested = 1;
      }
      if (e.info_known) {
        if (!e.body_loaded) {
          if (h.load_body) h.load_body(e);
          e.body_loaded = 1;
        }
        table.visible = int(i) + 1;
      }
    } else if ((i > size_t(AVATAR_KEEP_INDEX) || e.distance > AVATAR_RELEASE_RADIUS) && e.body_loaded) {
      if (h.release_body) h.release_body(e);
      e.body_loaded = 0;
    }
  }
}

}  // namespace

void init_shape_record(shape_record& r) {
  r.fill(0);
  float one = 1.0f;
  std::memcpy(r.data() + shape_record_at::SCALE, &one, 4);
  for (int j = 0; j < AVATAR_JOINT_FRAMES; ++j) {
    matrix4 m;
    identity(m);
    std::memcpy(r.data() + shape_record_at::JOINT_MATRICES + 64 * j, &m, 64);
  }
}

float shape_record_scale(const shape_record& r) {
  float s;
  std::memcpy(&s, r.data() + shape_record_at::SCALE, 4);
  return s;
}

client_avatar_entry::client_avatar_entry() {
  set_avatar_state_field<uint32_t>(state, avatar_state_at::POSITION + 8, AVATAR_FAR_BELOW_WORD);
  for (matrix4& m : joint_frames) identity(m);
  identity(world_matrix);
  init_shape_record(shape);
}

client_avatar_entry::~client_avatar_entry() = default;

void clear_avatar_table() {
  for (const auto& p : table.entries) release_entry(*p);
  table = table_record{};
  table.restamp_time = table.expiry_time = table.last_frame = now_ms();
  motion_table = ::avatar_table{};
  last_reported.clear();
  clear_avatar_bodies();
  clear_avatar_messages();
  clear_avatar_commands();
}

void update_avatar_distance(client_avatar_entry& e) {
  const avatar_world_hooks& h = hooks();
  if (e.leaving || (h.avatars_hidden && h.avatars_hidden())) {
    e.distance = AVATAR_FAR_DISTANCE;
  } else {
    e.distance = position_distance(table.reference_packed, load_packed_position(e.state.bytes));
  }
  if (is_own(e)) {
    e.distance = std::min(e.distance, OWN_AVATAR_DISTANCE_CAP);
    if (h.own_invisible && h.own_invisible()) e.distance = OWN_AVATAR_DISTANCE_CAP;
  }
}

void update_avatars() {
  const avatar_world_hooks& h = hooks();
  uint32_t now = now_ms();
  float detail_base = std::log2(1.0f + (h.detail_distance ? h.detail_distance() : 0.0f));
  uint32_t dt = std::clamp<uint32_t>(now - table.last_frame, 1, 60);
  table.last_frame = now;

  bool reference_moved = false;
  world_position reference;
  if (h.reference_point && h.reference_point(reference)) {
    if (table.force_reference || !same_reference(reference, table.reference)) {
      table.reference = reference;
      pack_reference(reference, table.reference_packed);
      reference_moved = true;
      table.force_reference = false;
    }
  } else if (table.force_reference) {
    reference_moved = true;  // the first frame ranks against the origin
    table.force_reference = false;
  }

  expiry_sweep(now);
  restamp(now);
  retries();

  bool changed = reference_moved;
  avatar_message m;
  while (take_avatar_message(m)) {
    client_avatar_entry* e = entry_for(m.avatar_id);
    if (e && handle_message(*e, m)) changed = true;
    m = avatar_message{};  // the payload goes with the message
  }

  if (reference_moved)
    for (const auto& p : table.entries) update_avatar_distance(*p);
  if (changed) rank_avatars(detail_base);

  if (h.webcam_step) h.webcam_step();
  if (h.update_avatar_poses) {
    h.update_avatar_poses(dt);
  } else if (h.animate_joints) {
    for (int i = 0; i < table.visible; ++i)
      if (!table.entries[size_t(i)]->leaving) h.animate_joints(table.entries[size_t(i)]->animations, now);
  }
}

bool get_avatar_position(uint16_t avatar_id, avatar_state& out) {
  const client_avatar_entry* e = find_entry(avatar_id);
  if (!e) return false;
  out = e->state;
  return true;
}

bool get_avatar_world_position(world_position& out, uint16_t avatar_id) {
  std::memset(&out, 0, sizeof out);
  const client_avatar_entry* e = find_entry(avatar_id);
  if (!e || e->leaving) return false;
  const avatar_state& s = e->state;
  double angle = avatar_state_field<uint16_t>(s, avatar_state_at::HEADING) * (2 * M_PI / 65536);
  out.orientation = {0, float(std::sin(angle / 2)), 0, float(std::cos(angle / 2))};
  quaternion_to_matrix(out.orientation, out.orientation_matrix);
  uint32_t carrier = avatar_state_field<uint32_t>(s, avatar_state_at::CARRIER_OBJECT);
  const avatar_world_hooks& h = hooks();
  matrix4 part;
  quaternion rotation;
  uint8_t area_x, area_z;
  int8_t level;
  if (carrier && h.find_part_transform &&
      h.find_part_transform(carrier, s.bytes[avatar_state_at::CARRIER_PART], part, rotation, area_x,
                            area_z, level)) {
    int16_t offset[3];  // x, z, y
    std::memcpy(offset, s.bytes + avatar_state_at::CARRIER_OFFSET, 6);
    vector4 v{float(offset[0]), float(offset[2]), float(offset[1]), 1.0f}, w;
    multiply_vec4_by_matrix(v, part, w);
    out.x = w.x, out.y = w.y, out.z = w.z;
    out.area_x = area_x, out.area_z = area_z, out.level = level;
    if (normalize_world_position(out) == 0) return true;
    // A transform that is not finite: the state's own position instead.
  }
  world_position own = out;
  unpack_world_position(load_packed_position(s.bytes), own);
  out.x = own.x, out.y = own.y, out.z = own.z;
  out.area_x = own.area_x, out.area_z = own.area_z, out.level = own.level;
  return true;
}

float get_avatar_shape_scale(uint16_t avatar_id) {
  const client_avatar_entry* e = find_entry(avatar_id);
  if (!e || e->leaving) return 1.0f;
  return shape_record_scale(e->shape);
}

void set_camera_focus_offset(const float offset[3]) { std::memcpy(table.focus_offset, offset, 12); }
void get_camera_focus_offset(float out[3]) { std::memcpy(out, table.focus_offset, 12); }

void own_eye_matrix(matrix4& out, uint16_t& area_key, int8_t& level) {
  uint16_t id = 0;
  const client_avatar_entry* e = own_id(id) ? find_entry(id) : nullptr;
  fatal_check(e != nullptr, "own eye matrix without the own avatar in the table");
  matrix4_multiply(e->joint_frames[AVATAR_EYE_JOINT], e->world_matrix, out);
  float scale = shape_record_scale(e->shape);
  if (scale != 1.0f && scale != 0.0f)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out.m[r][c] /= scale;
  area_key = e->area_key;
  level = e->level;
}

int avatar_count() { return int(table.entries.size()); }
int visible_avatar_count() { return table.visible; }
const client_avatar_entry& avatar_entry_at(int index) {
  fatal_check(index >= 0 && size_t(index) < table.entries.size(), "avatar index out of range");
  return *table.entries[size_t(index)];
}
const client_avatar_entry* find_avatar(uint16_t avatar_id) { return find_entry(avatar_id); }
client_avatar_entry& avatar_entry_for_update(int index) {
  fatal_check(index >= 0 && size_t(index) < table.entries.size(), "avatar index out of range");
  return *table.entries[size_t(index)];
}
client_avatar_entry* find_avatar_for_update(uint16_t avatar_id) { return find_entry(avatar_id); }
int32_t avatar_partner_id() { return table.partner; }

::avatar_table& avatar_motion_table() { return motion_table; }

bool pop_motion_command(std::vector<uint8_t>& record) {
  if (!pop_avatar_command(record)) return false;
  if (record.size() >= 6) {
    uint32_t kind;
    uint16_t id;
    std::memcpy(&kind, record.data(), 4);
    std::memcpy(&id, record.data() + 4, 2);
    // A received move of a new avatar brings it into the table.
    if (kind == AVATAR_QUEUE_MOVE && !motion_table.index.count(id)) (void)add_avatar_entry(motion_table, id);
  }
  return true;
}

void store_motion_state(avatar_entry& e, std::span<const uint8_t> state) {
  if (state.size() < size_t(AVATAR_STATE_SIZE)) return;  // a short record keeps the old state
  e.state.assign(state.begin(), state.begin() + AVATAR_STATE_SIZE);
}

namespace {

// Measured in the packed form's own unit (1/256 mm, x and z round the 2^32
// ring of the words): whole millimetres would hide a 0.6 mm step that
// crosses no millimetre and show a 0.2 mm one that does.
double packed_distance_mm(const uint8_t a[12], const uint8_t b[12]) {
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    uint32_t wa, wb;
    std::memcpy(&wa, a + 4 * i, 4);
    std::memcpy(&wb, b + 4 * i, 4);
    double d = i < 2 ? double(int32_t(wa - wb)) : double(int64_t(int32_t(wa)) - int32_t(wb));
    sum += d * d;
  }
  return std::sqrt(sum) / 256.0;
}

}  // namespace

void report_avatar_moved(uint16_t avatar_id, const uint8_t position_and_heading[14]) {
  auto [it, added] = last_reported.try_emplace(avatar_id);
  if (added) {
    it->second.fill(0);
    it->second[11] = 0x80;  // the third word 0x80000000
  }
  if (packed_distance_mm(position_and_heading, it->second.data()) <= 0.5) return;  // a turn too
  post_avatar_list_position(position_and_heading, avatar_id);
  std::memcpy(it->second.data(), position_and_heading, POSITION_AND_HEADING_BYTES);
}

void refresh_motion_entry(avatar_entry& e) {
  if (e.state.size() < size_t(AVATAR_STATE_SIZE)) return;
  avatar_state s;
  std::memcpy(s.bytes, e.state.data(), AVATAR_STATE_SIZE);
  post_avatar_state(s, e.id);
  report_avatar_moved(e.id, s.bytes + avatar_state_at::POSITION);
  note_avatar_state(e.id, s.bytes);
}

void close_motion_entry(avatar_entry& e) {
  if (last_reported.erase(e.id)) post_avatar_list_gone(e.id);
  mark_avatar_body_removed(e.id);
  post_avatar_timed_out(e.id);
}

void update_avatar_table() {
  if (!avatar_motion_hooks) return;
  apply_avatar_commands(motion_table, *avatar_motion_hooks, now_ms());
  refresh_avatar_entries(motion_table, *avatar_motion_hooks);
  step_avatar_bodies();
}

bool scene_object_part_position(uint32_t object_id, uint32_t part, uint8_t area_x, uint8_t area_z,
                                int8_t level, float out[3]) {
  world_area area{};
  uint32_t number = 0;
  if (!find_object_place(object_id, area, number)) return false;
  const scene_object* o = scene_object_at(area, number);
  if (!o || part >= o->parts.size()) return false;
  vector3 origin;
  area_position_difference(area.area_x, area.area_z, area_x, area_z, o->level, level, origin);
  const matrix4& m = o->parts[part].model;
  out[0] = m.m[3][0] + origin.x;
  out[1] = m.m[3][1] + origin.y;
  out[2] = m.m[3][2] + origin.z;
  return true;
}
