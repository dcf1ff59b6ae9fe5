// The avatars' looks: skins, shapes, animation overrides and the avatar
// table's body hooks. The worn attachments are in attachment_objects.cpp.
#include "client/world/avatar_appearance.h"

#include <algorithm>
#include <cstring>

#include "client/world/avatar_animations.h"
#include "client/world/builtin_models.h"
#include "client/world/scene_world.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "net/job_types.h"
#include "render/render_ops.h"
#include "scene/shape_merge.h"

static_assert(SHAPE_RECORD_SIZE == SHAPE_BYTES);
static_assert(shape_record_at::FINAL_MATRIX == shape_at::FINAL_MATRIX);

appearance_hooks appearance;

namespace {

constexpr int32_t SKIN_LEVEL_MAX = 3;
constexpr int BASE_ANIMATIONS = 5;       // override slots 0..4
constexpr float CHAT_SHAPE_SCALE = 0.05f;

bool is_zero(const uint8_t* sign) {
  for (int i = 0; i < 16; ++i)
    if (sign[i]) return false;
  return true;
}

bool same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

container_signature signature_of(const uint8_t* sign) {
  container_signature s;
  std::memcpy(s.data(), sign, 16);
  return s;
}

bool cached(uint8_t type, const uint8_t* sign) {
  return appearance.is_cached && appearance.is_cached(type, sign);
}

uint32_t now_ms() { return avatar_hooks_of_world.now ? avatar_hooks_of_world.now() : 0; }
int64_t server_now() {
  return avatar_hooks_of_world.server_clock ? avatar_hooks_of_world.server_clock() : 0;
}

// The first avatar with a slot of the kind waiting for the signature
// suppresses a new request.
template <typename waits>
bool someone_waits(waits&& slot_waits) {
  for (int i = 0; i < avatar_count(); ++i)
    if (slot_waits(avatar_entry_at(i))) return true;
  return false;
}

bool skin_waiting_for(const uint8_t* sign) {
  return someone_waits([&](const client_avatar_entry& e) {
    for (const avatar_skin_part& p : e.skin)
      if (p.state == SKIN_PART_WAITING && same(p.sign, sign)) return true;
    return false;
  });
}
bool shape_waiting_for(const uint8_t* sign) {
  return someone_waits(
      [&](const client_avatar_entry& e) { return e.shape_waiting && same(e.shape_sign, sign); });
}
bool override_waiting_for(const uint8_t* sign) {
  return someone_waits([&](const client_avatar_entry& e) {
    for (const avatar_override_slot& o : e.overrides)
      if (o.waiting && same(o.sign, sign)) return true;
    return false;
  });
}

bool is_seated(const client_avatar_entry& e) {
  return (e.state.bytes[avatar_state_at::FLAGS] & 1) != 0;
}

bool is_loaded_animation(const animation_record* a) { return a && a->loaded; }

const skin_atlas_slot* atlas_slot(uint32_t part) {
  return appearance.atlas_slots ? &appearance.atlas_slots[part] : nullptr;
}

// A part's region of the atlas filled white (a part without a texture).
void whiten_part(client_avatar_entry& e, uint32_t part) {
  const skin_atlas_slot* slot = atlas_slot(part);
  if (!slot || !e.skin_atlas) return;
  int32_t level = e.loaded_skin_level;
  pixel_image white;
  allocate_pixel_image(white, uint32_t(slot->edge >> level), uint32_t(slot->edge >> level));
  if (white.empty()) return;
  std::memset(white.data(), 0xFF, white.byte_count());
  render_update_texture_region(e.skin_atlas, uint32_t(slot->x >> level), uint32_t(slot->y >> level),
                               white);
}

void stop_base(client_avatar_entry& e) {
  if (!e.base_record) return;
  stop_animation_slot(e.animations, *e.base_record, ANIMATION_CLASS_BASE, false);
  release_animation(e.base_record);
}

void stop_background(client_avatar_entry& e, avatar_override_slot& o) {
  if (o.playing && o.animation) stop_animation_slot(e.animations, *o.animation, ANIMATION_CLASS_BACKGROUND, false);
  o.playing = 0;
}

bool start_background(client_avatar_entry& e, avatar_override_slot& o) {
  o.playing = is_loaded_animation(o.animation) &&
              start_avatar_animation(e.animations, o.animation->signature, ANIMATION_CLASS_BACKGROUND,
                                     0, now_ms(), server_now());
  return o.playing;
}

}  // namespace

void request_container(const uint8_t sign[16], uint8_t container_type, uint8_t purpose) {
  uint8_t job[LOAD_CONTAINERS_JOB_SIZE];
  store_u32(job, REQUEST_TYPE_LOAD_CONTAINERS);
  job[4] = purpose;
  job[5] = container_type;
  job[6] = 255;
  std::memcpy(job + 7, sign, 16);
  if (appearance.send_request) appearance.send_request(std::span<const uint8_t>(job, sizeof job), purpose);
}

// Skin.

void set_skin_part(client_avatar_entry& e, uint32_t part, const uint8_t sign[16]) {
  fatal_check(part < uint32_t(AVATAR_SKIN_PARTS), "skin part out of range");
  avatar_skin_part& p = e.skin[part];
  std::memcpy(p.sign, sign, 16);
  p.state = SKIN_PART_REQUESTED;
  if (!e.skin_atlas) return;
  if (is_zero(sign)) {
    // Nothing to load: the part shows white rather than the texture before.
    whiten_part(e, part);
    return;
  }
  skin_load_item item;
  item.kind = SKIN_LOAD_PART;
  item.avatar_id = e.avatar_id;
  item.slot = part;
  std::memcpy(item.signs[0], sign, 16);
  item.level = uint32_t(e.wanted_skin_level);
  if (appearance.post_skin_item) appearance.post_skin_item(item);
}

void apply_skin_part_image(client_avatar_entry& e, uint32_t part, const uint8_t sign[16],
                           pixel_image& image, uint32_t level) {
  fatal_check(part < uint32_t(AVATAR_SKIN_PARTS), "skin part out of range");
  avatar_skin_part& p = e.skin[part];
  if (!e.skin_atlas || !same(p.sign, sign) || p.state == SKIN_PART_IN_ATLAS || is_zero(sign)) return;
  if (image.empty()) {
    // A texture the cache holds but the loader could not use (past the
    // pixel budget, not an image) is not asked again: its arrival would
    // only bring the same bytes back, again and again.
    if (cached(APPEARANCE_TEXTURE, sign)) {
      trace_printf("warning: apply_skin_part_image() : texture of part %u of avatar %u unusable - left white\n",
                   unsigned(part), unsigned(e.avatar_id));
    } else if (p.state != SKIN_PART_WAITING && !skin_waiting_for(sign)) {
      request_container(sign, APPEARANCE_TEXTURE, PURPOSE_SKIN_TEXTURE);
    }
    p.state = SKIN_PART_WAITING;
    return;
  }
  if (int32_t(level) != e.loaded_skin_level) {
    set_skin_part(e, part, sign);  // asked again at the atlas's level
    return;
  }
  const skin_atlas_slot* slot = atlas_slot(part);
  if (!slot) return;
  uint32_t edge = uint32_t(slot->edge >> level);
  if (image.width != edge || image.height != edge) {
    trace_printf("error: apply_skin_part_image() : part %u of avatar %u is %ux%u, not %u - dropped\n",
                 unsigned(part), unsigned(e.avatar_id), unsigned(image.width), unsigned(image.height),
                 unsigned(edge));
    return;
  }
  render_update_texture_region(e.skin_atlas, uint32_t(slot->x >> level), uint32_t(slot->y >> level),
                               image);
  p.state = SKIN_PART_IN_ATLAS;
}

void set_skin_level(client_avatar_entry& e, int32_t low, int32_t high) {
  int32_t level = e.wanted_skin_level;
  if (level < low) level = low;
  if (level > high) level = high;
  if (appearance.texture_quality)
    level = std::min(level, SKIN_LEVEL_QUALITY_BASE - std::clamp(appearance.texture_quality(), 0, 12));
  level = std::clamp(level, 0, SKIN_LEVEL_MAX);
  if (level == e.wanted_skin_level) return;
  if (!e.skin_atlas) {
    e.wanted_skin_level = level;
    return;
  }
  if (appearance.skin_queue_empty && !appearance.skin_queue_empty()) return;
  e.wanted_skin_level = level;
  skin_load_item item;
  item.kind = SKIN_LOAD_WHOLE;
  item.avatar_id = e.avatar_id;
  for (int i = 0; i < AVATAR_SKIN_PARTS; ++i) std::memcpy(item.signs[i], e.skin[i].sign, 16);
  item.level = uint32_t(level);
  if (appearance.post_skin_item) appearance.post_skin_item(item);
}

void replace_skin_atlas(client_avatar_entry& e, pixel_image& atlas) {
  if (!e.skin_atlas || atlas.empty()) return;
  uint32_t edge = uint32_t(SKIN_ATLAS_EDGE >> e.loaded_skin_level);
  if (atlas.width != edge || atlas.height != edge) {
    trace_printf("error: replace_skin_atlas() : atlas of avatar %u is %ux%u, not %u - dropped\n",
                 unsigned(e.avatar_id), unsigned(atlas.width), unsigned(atlas.height), unsigned(edge));
    return;
  }
  uint64_t next = render_create_texture(atlas, 1, 0, 1);
  render_release_texture(e.skin_atlas);
  e.skin_atlas = next;
}

void create_skin_atlas(client_avatar_entry& e) {
  if (e.skin_atlas) return;
  e.loaded_skin_level = std::clamp(e.wanted_skin_level, 0, SKIN_LEVEL_MAX);
  uint32_t edge = uint32_t(SKIN_ATLAS_EDGE >> e.loaded_skin_level);
  pixel_image white;
  allocate_pixel_image(white, edge, edge);
  std::memset(white.data(), 0xFF, white.byte_count());
  e.skin_atlas = render_create_texture(white, 1, 0, 1);
  for (uint32_t part = 0; part < uint32_t(AVATAR_SKIN_PARTS); ++part) {
    uint8_t sign[16];
    std::memcpy(sign, e.skin[part].sign, 16);
    if (is_zero(sign)) {
      e.skin[part].state = SKIN_PART_REQUESTED;  // white already
      continue;
    }
    set_skin_part(e, part, sign);
  }
}

// Body.

namespace {

// A skeleton the skinning can walk: bone count within 160, joint ids below
// 159, every parent before its bone.
bool usable_skeleton(const mesh_skeleton& s, uint16_t avatar_id) {
  const char* fault = nullptr;
  if (s.bone_count == 0) fault = "skeleton: none loaded";
  if (s.bone_count > BUILTIN_BONES_MAX) fault = "bone count";
  for (uint32_t b = 0; !fault && b < s.bone_count; ++b) {
    if (s.bones[b].joint_id >= uint32_t(AVATAR_JOINT_FRAMES)) fault = "joint id";
    if (s.bones[b].parent < -1 || s.bones[b].parent >= int32_t(b)) fault = "parent order";
  }
  if (!fault) return true;
  trace_printf("error: create_avatar_body() : default body of avatar %u has a bad %s - not loaded\n",
               unsigned(avatar_id), fault);
  return false;
}

}  // namespace

void create_avatar_body(client_avatar_entry& e) {
  if (e.body) return;
  e.state_changed = 1;
  if (e.avatar_kind >= 2) {
    trace_printf("error: create_avatar_body() : avatar %u of kind %u - no body\n", unsigned(e.avatar_id),
                 unsigned(e.avatar_kind));
    return;
  }
  const builtin_avatar_model& model = builtin_avatars.models[e.avatar_kind];
  if (!usable_skeleton(model.skeleton, e.avatar_id)) return;
  e.body = std::make_unique<mesh_skeleton>(model.skeleton);
  // The body with a piece per visibility byte carries the variant parts.
  e.body_variant = model.piece_count == uint32_t(AVATAR_VISIBILITY_BYTES);
  e.body_object = render_create_bone_buffer(uint32_t(AVATAR_JOINT_FRAMES));
}

// Shape.

void set_avatar_shape(client_avatar_entry& e, const uint8_t sign[16]) {
  if (is_zero(sign)) return;
  if (!same(sign, e.shape_sign)) {
    e.shape_applied = 0;
    std::memcpy(e.shape_sign, sign, 16);
    e.shape_waiting = 0;
    if (!cached(APPEARANCE_SHAPE, sign)) {
      if (!shape_waiting_for(sign)) request_container(sign, APPEARANCE_SHAPE, PURPOSE_SHAPE);
      e.shape_waiting = 1;
      return;
    }
  }
  if (e.shape_applied) return;
  std::vector<uint8_t> content;
  if (!appearance.read_cached || !appearance.read_cached(APPEARANCE_SHAPE, sign, content)) return;
  e.shape_waiting = 0;
  if (content.size() < size_t(SHAPE_RECORD_SIZE)) {
    trace_printf("error: set_avatar_shape() : shape of avatar %u has %zu bytes - not applied\n",
                 unsigned(e.avatar_id), content.size());
    return;
  }
  init_shape_record(e.shape);
  merge_shape_record(e.shape, std::span<const uint8_t, SHAPE_BYTES>(content.data(), SHAPE_BYTES));
  e.shape_applied = 1;
  if (shape_record_scale(e.shape) == CHAT_SHAPE_SCALE) push_avatar_chat_shape(e.avatar_id);
}

// Animations.

void select_base_animation(client_avatar_entry& e) {
  animation_record* wanted = nullptr;
  if (!is_seated(e)) {
    uint32_t base = uint32_t(std::clamp(e.base_animation, 0, BASE_ANIMATIONS - 1));
    animation_record* over = e.overrides[base].animation;
    if (is_loaded_animation(over)) {
      wanted = over;
    } else if (appearance.default_animation && e.avatar_kind < 2) {
      wanted = appearance.default_animation(e.avatar_kind, base);
    }
  }
  if (wanted == e.base_record) return;
  stop_base(e);
  if (!wanted) return;
  // The entry's own use of the record, beside the slot's.
  e.base_record = refer_cached_animation(wanted->signature);
  (void)start_avatar_animation(e.animations, wanted->signature, ANIMATION_CLASS_BASE, 0, now_ms(),
                               server_now());
}

void set_animation_override(client_avatar_entry& e, uint32_t slot, const uint8_t sign[16]) {
  fatal_check(slot < uint32_t(AVATAR_OVERRIDE_SLOTS), "override slot out of range");
  avatar_override_slot& o = e.overrides[slot];
  bool base_slot = slot < uint32_t(BASE_ANIMATIONS);
  if (!same(sign, o.sign)) {
    if (base_slot) {
      if (o.animation && o.animation == e.base_record) stop_base(e);
    } else {
      stop_background(e, o);
    }
    release_animation(o.animation);
    std::memcpy(o.sign, sign, 16);
    o.waiting = 0;
    // The default plays until the new override is there.
    if (base_slot) select_base_animation(e);
    if (is_zero(sign)) return;
    if (!cached(APPEARANCE_ANIMATION, sign)) {
      if (!override_waiting_for(sign)) request_container(sign, APPEARANCE_ANIMATION, PURPOSE_OVERRIDE);
      o.waiting = 1;
      return;
    }
  }
  if (o.animation || is_zero(sign)) return;
  if (!cached(APPEARANCE_ANIMATION, sign)) return;
  o.animation = load_animation(signature_of(sign));
  o.waiting = 0;
  if (base_slot) {
    select_base_animation(e);
    return;
  }
  start_background(e, o);
  // Restarted together, the background animations run in step.
  for (uint32_t s = uint32_t(BASE_ANIMATIONS); s < uint32_t(AVATAR_OVERRIDE_SLOTS); ++s) {
    avatar_override_slot& b = e.overrides[s];
    if (!b.playing) continue;
    stop_background(e, b);
    start_background(e, b);
  }
}

// The table's hooks.

void load_body(client_avatar_entry& e) {
  // Set here already so that the setters below load what they apply.
  e.body_loaded = 1;
  create_avatar_body(e);
  create_skin_atlas(e);
  uint8_t sign[16];
  std::memcpy(sign, e.shape_sign, 16);
  set_avatar_shape(e, sign);
  for (uint32_t s = 0; s < uint32_t(AVATAR_OVERRIDE_SLOTS); ++s) {
    std::memcpy(sign, e.overrides[s].sign, 16);
    set_animation_override(e, s, sign);
  }
  for (uint32_t s = 0; s < uint32_t(AVATAR_ATTACHMENT_SLOTS); ++s) {
    std::memcpy(sign, e.attachments[s].sign, 16);
    set_attachment(e, s, sign);
  }
  aggregate_attachment_state(e);
}

void release_body(client_avatar_entry& e) {
  for (uint32_t s = 0; s < uint32_t(AVATAR_ATTACHMENT_SLOTS); ++s) release_attachment(false, s, e);
  if (e.skin_atlas) render_release_texture(std::exchange(e.skin_atlas, 0));
  for (avatar_skin_part& p : e.skin)
    if (p.state == SKIN_PART_IN_ATLAS) p.state = SKIN_PART_REQUESTED;
  if (e.body_object) render_release_buffer(std::exchange(e.body_object, 0));
  e.body.reset();
  e.body_loaded = 0;
  aggregate_attachment_state(e);
}

void release_avatar(client_avatar_entry& e) {
  for (uint32_t s = 0; s < uint32_t(AVATAR_ATTACHMENT_SLOTS); ++s) release_attachment(true, s, e);
  release_body(e);
  if (avatar_hooks_of_world.release_webcam_texture) avatar_hooks_of_world.release_webcam_texture(e);
  // The slot table's own uses go with it (the table releases it next).
  stop_base(e);
  for (uint32_t s = 0; s < uint32_t(AVATAR_OVERRIDE_SLOTS); ++s) {
    avatar_override_slot& o = e.overrides[s];
    if (s >= uint32_t(BASE_ANIMATIONS)) stop_background(e, o);
    release_animation(o.animation);
  }
}

void wire_avatar_appearance() {
  avatar_world_hooks& h = avatar_hooks_of_world;
  h.set_skin_part = set_skin_part;
  h.apply_skin_part_image = apply_skin_part_image;
  h.replace_skin_atlas = replace_skin_atlas;
  h.set_skin_level = set_skin_level;
  h.set_avatar_shape = set_avatar_shape;
  h.set_attachment = set_attachment;
  h.change_attachment_part = change_attachment_part;
  h.set_animation_override = set_animation_override;
  h.set_attachment_animations = set_attachment_animations;
  h.load_body = load_body;
  h.release_body = release_body;
  h.release_avatar = release_avatar;
}
