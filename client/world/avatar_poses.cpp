// The frame's poses and world matrices of the avatars, and the hand-over
// of the preview record and the editor's skinning copy.
#include "client/world/avatar_poses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "client/world/own_move_step.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "render/render_ops.h"
#include "scene/positions.h"
#include "scene/quaternions.h"

avatar_pose_hooks avatar_pose_hooks_of_world;

namespace {

// The slots of the two hand-overs; each lock is a leaf.
checked_mutex preview_lock;
std::shared_ptr<animation_preview_record> preview_slot KEROVA_GUARDED_BY(preview_lock);
checked_mutex editor_copy_lock;
std::shared_ptr<const editor_skinning_copy> editor_copy_slot KEROVA_GUARDED_BY(editor_copy_lock);

constexpr int POSE_JOINTS = ANIMATION_JOINT_MAP_SIZE;  // 160
constexpr int JOINT_ROOT = 0, JOINT_PITCH = 56, JOINT_ROLL = 57, JOINT_LEAN = 159;
// The body springs: joint, side, and which row of the shape's final matrix
// holds the amount (its first element).
struct spring_joint {
  int joint;
  float side;
  int amount_row;
};
constexpr spring_joint SPRINGS[AVATAR_SPRINGS] = {{14, 1.0f, 0}, {15, -1.0f, 0}, {6, 0.0f, 1}, {2, 0.0f, 2}};
static_assert(std::size(SPRINGS) == AVATAR_SPRINGS);
// Breathing swells the chest (joint 13) and the belly (joint 6).
constexpr int BREATH_CHEST = 13, BREATH_BELLY = 6;
// The hands of a kind-1 body under a raising attachment keep still.
constexpr int STILL_HANDS[] = {131, 132, 133, 134, 139, 140, 141, 142};
constexpr double DEGREES = M_PI / 180.0;
constexpr double HEADING_RADIANS = 2.0 * M_PI / 65536.0;
constexpr uint8_t STATE_SEATED = 0x01;

const avatar_pose_hooks& pose() { return avatar_pose_hooks_of_world; }
const avatar_world_hooks& world() { return avatar_hooks_of_world; }

uint32_t frame_now() { return world().now ? world().now() : 0; }

bool own_avatar(uint16_t& id) { return world().own_avatar_id && world().own_avatar_id(id); }

bool editing(bool (*test)()) { return test && test(); }

void set_identity(matrix4& m) {
  m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
}

packed_position position_of(const avatar_state& s) {
  return load_packed_position(s.bytes + avatar_state_at::POSITION);
}

// The loaded entry other than the own avatar nearest to it (the first of
// equals); -1 without one or without the own avatar.
int32_t nearest_partner(uint16_t own_id) {
  const client_avatar_entry* own = find_avatar(own_id);
  if (!own) return -1;
  const packed_position at = position_of(own->state);
  int32_t partner = -1, best = 0;
  for (int i = 0; i < visible_avatar_count(); ++i) {
    const client_avatar_entry& e = avatar_entry_at(i);
    if (e.avatar_id == own_id) continue;
    int32_t d = position_distance(at, position_of(e.state));
    if (partner < 0 || d < best) partner = e.avatar_id, best = d;
  }
  return partner;
}

void reset_unbound_joints_of(int32_t avatar_id) {
  if (avatar_id < 0) return;
  if (client_avatar_entry* e = find_avatar_for_update(uint16_t(avatar_id)))
    reset_unbound_joints(e->animations);
}

// Clears the slot only when it still holds this record: a record the
// window published since stays.
void end_preview(const std::shared_ptr<animation_preview_record>& record) {
  checked_lock hold(preview_lock);
  if (preview_slot == record) preview_slot.reset();
}

// Step 1: partner choice, the old partner's reset, the stop. The record,
// or null once the preview has ended.
std::shared_ptr<animation_preview_record> serve_preview() {
  std::shared_ptr<animation_preview_record> record = current_animation_preview();
  if (!record) return record;
  uint16_t own_id = 0;
  const bool has_own = own_avatar(own_id);
  const int32_t partner = has_own ? nearest_partner(own_id) : -1;
  const int32_t old = record->partner.load();
  if (partner != old) {
    reset_unbound_joints_of(old);
    record->partner.store(partner);
  }
  if (record->stop.load()) {
    if (has_own) reset_unbound_joints_of(own_id);
    reset_unbound_joints_of(record->partner.load());
    end_preview(record);
    record.reset();
  }
  return record;
}

// The preview's pose of this avatar, when it has an active one.
const preview_pose* preview_pose_of(const animation_preview_record* record,
                                    const client_avatar_entry& e, bool own) {
  if (!record) return nullptr;
  const preview_pose* p = nullptr;
  if (own) {
    p = &record->poses[0];
  } else if (record->partner.load() == int32_t(e.avatar_id)) {
    p = &record->poses[1];
  }
  return p && p->active ? p : nullptr;
}

// The preview's joints into the avatar's pose, as the animation would
// have set them.
void apply_preview_pose(const preview_pose& p, animation_slot_table& t) {
  const uint32_t count = std::min<uint32_t>(p.joint_count, PREVIEW_JOINTS_MAX);
  for (uint32_t k = 0; k < count; ++k) {
    const preview_joint& j = p.joints[k];
    if (j.joint >= POSE_JOINTS) continue;
    matrix4 r;
    quaternion_to_matrix_2(j.rotation, r);
    std::memcpy(t.joints[j.joint].local, &r, sizeof r);
    if (j.joint == JOINT_ROOT) {
      float* m = t.joints[JOINT_ROOT].local;
      m[3] = p.root.x, m[7] = p.root.y, m[11] = p.root.z;
    } else if (j.joint == JOINT_LEAN) {
      double yaw, pitch, roll;
      quaternion_to_euler(j.rotation, yaw, pitch, roll);
      t.joints[JOINT_PITCH].local[7] = float(pitch * 100.0);
      t.joints[JOINT_ROLL].local[11] = float(roll * 100.0);
    }
  }
}

void read_shape(const shape_record& r, matrix4 shape[SKINNING_JOINTS]) {
  std::memcpy(shape, r.data() + shape_record_at::JOINT_MATRICES, sizeof(matrix4) * SKINNING_JOINTS);
}

matrix4 final_matrix_of(const shape_record& r) {
  matrix4 m;
  std::memcpy(&m, r.data() + shape_record_at::FINAL_MATRIX, sizeof m);
  return m;
}

// The breath of entry index i at the frame clock now: 0 to 1.
float breath_of(const client_avatar_entry& e, int index, uint32_t now) {
  const double rate = double(index & 63) * 0.13 + 10.0 + (e.avatar_kind == 0 ? 2.0 : 0.0);
  const double s = std::sin((double(now) + double(index) * 256.0) * 0.00010471974 * rate);
  const double half = 0.5 * s + 0.5;
  return float(half * half * half);
}

// The editor's marked entries as a checked skeleton; false when they break
// what the skinning takes (joint ids from 159, a parent not before its bone).
bool marked_skeleton(mesh_skeleton& out) {
  mesh_bone bones[MARKED_ENTRIES_MAX];
  int n = pose().collect_marked_entries(std::span<mesh_bone, MARKED_ENTRIES_MAX>(bones));
  n = std::clamp(n, 0, MARKED_ENTRIES_MAX);
  std::memset(&out, 0, sizeof out);
  for (int b = 0; b < n; ++b) {
    if (bones[b].joint_id >= uint32_t(SKINNING_JOINTS) || bones[b].parent < -1 || bones[b].parent >= b) {
      trace_printf("warning: update_avatar_poses() : marked entry %d (joint %u, parent %d) refused\n", b,
                   unsigned(bones[b].joint_id), int(bones[b].parent));
      return false;
    }
    out.bones[b] = bones[b];
  }
  out.bone_count = uint32_t(n);
  compute_bone_offsets(out);
  return true;
}

// Step 2.3.5: the editor sees the own avatar's skinning, or in marking
// mode that of a skeleton of the marked entries in the same pose.
void publish_for_editor(const matrix4 pose_matrices[POSE_JOINTS], const matrix4 skinning[SKINNING_JOINTS]) {
  auto copy = std::make_shared<editor_skinning_copy>();
  if (editing(pose().is_edit_submode)) {
    std::memset(copy->matrices, 0, sizeof copy->matrices);
    auto skeleton = std::make_unique<mesh_skeleton>();
    if (pose().collect_marked_entries && marked_skeleton(*skeleton)) {
      shape_record fresh;
      init_shape_record(fresh);
      matrix4 shape[SKINNING_JOINTS], frames[SKINNING_JOINTS];
      read_shape(fresh, shape);
      std::memset(frames, 0, sizeof frames);
      pose().compute_skinning(frames, copy->matrices, pose_matrices, shape_record_scale(fresh), shape,
                              *skeleton);
    }
  } else {
    std::memcpy(copy->matrices, skinning, sizeof copy->matrices);
  }
  publish_editor_skinning(std::move(copy));
}

// Step 2.3: the entry's joint frames and skinning matrices, uploaded to its
// body's bones.
void compute_matrices(client_avatar_entry& e, int index, bool own, const preview_pose* preview,
                      uint32_t dt) {
  if (preview) apply_preview_pose(*preview, e.animations);
  if (!e.body || !pose().compute_skinning) return;
  matrix4 pose_matrices[POSE_JOINTS];
  for (int j = 0; j < POSE_JOINTS; ++j) std::memcpy(&pose_matrices[j], e.animations.joints[j].local, sizeof(matrix4));
  if (e.avatar_kind == 1 && e.aggregate.level_a > 0)
    for (int j : STILL_HANDS) set_identity(pose_matrices[j]);

  matrix4 skinning[SKINNING_JOINTS];
  std::memset(skinning, 0, sizeof skinning);
  std::memset(e.joint_frames, 0, sizeof e.joint_frames);
  matrix4 shape[SKINNING_JOINTS];
  const float scale = shape_record_scale(e.shape);
  const bool edit_mode = own && editing(pose().is_edit_mode);
  if (edit_mode && !editing(pose().play_animations)) {
    // The body as the editor shows it: unposed, unshaped but for its scale.
    for (matrix4& m : pose_matrices) set_identity(m);
    for (matrix4& m : shape) set_identity(m);
    pose().compute_skinning(e.joint_frames, skinning, pose_matrices, scale, shape, *e.body);
  } else {
    read_shape(e.shape, shape);  // a copy: the breath leaves the record as it was
    const float b = breath_of(e, index, frame_now());
    shape[BREATH_CHEST].m[2][2] *= 1.0f + 0.1f * b;
    shape[BREATH_BELLY].m[2][2] *= 1.0f + 0.08f * b;
    pose().compute_skinning(e.joint_frames, skinning, pose_matrices, scale, shape, *e.body);
    if (pose().joint_spring) {
      const matrix4 final = final_matrix_of(e.shape);
      for (int k = 0; k < AVATAR_SPRINGS; ++k) {
        const spring_joint& s = SPRINGS[k];
        pose().joint_spring(e.springs[k], e.joint_frames[s.joint], skinning[s.joint], float(dt),
                            final.m[s.amount_row][0], s.side);
      }
    }
  }
  if (edit_mode) publish_for_editor(pose_matrices, skinning);
  if (e.body_object) render_update_bone_buffer(e.body_object, SKINNING_JOINTS, skinning);
}

quaternion yaw_rotation(double radians) {
  return {0.0f, float(std::sin(radians / 2)), 0.0f, float(std::cos(radians / 2))};
}

void set_world_matrix(client_avatar_entry& e, const quaternion& rotation, const vector3& at) {
  e.world_rotation = rotation;
  quaternion_to_matrix_2(rotation, e.world_matrix);
  e.world_matrix.m[3][0] = at.x, e.world_matrix.m[3][1] = at.y, e.world_matrix.m[3][2] = at.z;
}

// The first rule: on the ground by the state's own position, d below it.
void place_on_ground(client_avatar_entry& e, float d) {
  const avatar_state& s = e.state;
  const uint16_t heading = avatar_state_field<uint16_t>(s, avatar_state_at::HEADING);
  const double a = double(e.walk_yaw) * DEGREES + double(heading) * HEADING_RADIANS;
  uint32_t w[3];  // x, z, y
  for (int i = 0; i < 3; ++i) w[i] = avatar_state_field<uint32_t>(s, avatar_state_at::POSITION + 4 * i);
  e.area_key = uint16_t((w[0] >> 24) | ((w[1] >> 24) << 8));
  e.level = int8_t(w[2] >> 24);
  const vector3 at{float(w[0] & 0xFFFFFF) / 256.0f, float(w[2] & 0xFFFFFF) / 256.0f - d,
                   float(w[1] & 0xFFFFFF) / 256.0f};
  set_world_matrix(e, yaw_rotation(a), at);
}

// On the carrier's part; nothing changes while the part is not found.
void place_on_carrier(client_avatar_entry& e, uint32_t carrier, bool special) {
  const avatar_state& s = e.state;
  matrix4 part;
  quaternion part_rotation;
  uint8_t area_x = 0, area_z = 0;
  int8_t level = 0;
  if (!world().find_part_transform ||
      !world().find_part_transform(carrier, s.bytes[avatar_state_at::CARRIER_PART], part, part_rotation,
                                   area_x, area_z, level))
    return;
  const bool seated = (s.bytes[avatar_state_at::FLAGS] & STATE_SEATED) != 0;
  const float raised = AVATAR_BODY_HEIGHT - float(e.aggregate.height) * shape_record_scale(e.shape);
  const float d = (seated == special) ? raised : AVATAR_BODY_HEIGHT;
  quaternion r;
  unpack_rotation(avatar_state_field<uint64_t>(s, avatar_state_at::CARRIER_ROTATION), r);
  matrix3 rm;
  quaternion_to_matrix(r, rm);
  vector3 u;
  vector_transform3(vector3{0.0f, d, 0.0f}, rm, u);
  const int16_t off_x = avatar_state_field<int16_t>(s, avatar_state_at::CARRIER_OFFSET);
  const int16_t off_z = avatar_state_field<int16_t>(s, avatar_state_at::CARRIER_OFFSET + 2);
  const int16_t off_y = avatar_state_field<int16_t>(s, avatar_state_at::CARRIER_OFFSET + 4);
  const vector4 local{float(off_x) - u.x, float(off_y) - u.y, float(off_z) - u.z, 1.0f};
  vector4 at;
  multiply_vec4_by_matrix(local, part, at);
  quaternion on_part, rotation;
  quaternion_multiply(part_rotation, r, on_part);
  quaternion_multiply(yaw_rotation(double(e.walk_yaw) * DEGREES), on_part, rotation);
  if (!seated) {
    // Standing: upright, turned only by the heading of that rotation.
    double yaw, pitch, roll;
    quaternion_to_euler(rotation, yaw, pitch, roll);
    heading_to_direction(rotation, float(yaw));
  }
  e.area_key = uint16_t(area_x | (area_z << 8));
  e.level = level;
  set_world_matrix(e, rotation, vector3{at.x, at.y, at.z});
}

// Step 2.5 for a loaded avatar.
void place_loaded(client_avatar_entry& e, const preview_pose* preview) {
  const bool special = e.animations.special_count > 0 || (preview && preview->root_flag);
  const uint32_t carrier = avatar_state_field<uint32_t>(e.state, avatar_state_at::CARRIER_OBJECT);
  if (carrier) {
    place_on_carrier(e, carrier, special);
    return;
  }
  const float d = special ? AVATAR_BODY_HEIGHT
                          : AVATAR_BODY_HEIGHT - float(e.aggregate.height) * shape_record_scale(e.shape);
  place_on_ground(e, d);
}

void pose_loaded(client_avatar_entry& e, int index, bool own, const animation_preview_record* record,
                 uint32_t dt) {
  const uint16_t code = avatar_state_field<uint16_t>(e.state, avatar_state_at::ANIMATION);
  if (e.state_changed) {
    e.base_animation = base_animation_of_code(code);
    if (pose().select_base_animation) pose().select_base_animation(e);
  }
  if (world().animate_joints) world().animate_joints(e.animations, frame_now());
  const preview_pose* preview = preview_pose_of(record, e, own);
  compute_matrices(e, index, own, preview, dt);
  if (e.state_changed) {
    const float target = (own && pose().first_person && pose().first_person())
                             ? 0.0f
                             : float(code & 7) * WALK_DIRECTION_STEP;
    e.state_changed = step_walk_yaw(e.walk_yaw, target, dt) ? 1 : 0;
  }
  place_loaded(e, preview);
  e.previous_state = e.state;
}

}  // namespace

void publish_animation_preview(std::shared_ptr<animation_preview_record> record) {
  checked_lock hold(preview_lock);
  preview_slot = std::move(record);
}

std::shared_ptr<animation_preview_record> current_animation_preview() {
  checked_lock hold(preview_lock);
  return preview_slot;
}

void end_animation_preview() {
  std::shared_ptr<animation_preview_record> gone;
  {
    checked_lock hold(preview_lock);
    gone = std::move(preview_slot);
  }
  // The last reference, if it is ours, goes outside the lock.
}

void stop_animation_preview() {
  if (std::shared_ptr<animation_preview_record> record = current_animation_preview()) record->stop.store(1);
}

std::shared_ptr<const editor_skinning_copy> editor_skinning_matrices() {
  checked_lock hold(editor_copy_lock);
  return editor_copy_slot;
}

void publish_editor_skinning(std::shared_ptr<const editor_skinning_copy> copy) {
  std::shared_ptr<const editor_skinning_copy> old;
  {
    checked_lock hold(editor_copy_lock);
    old = std::exchange(editor_copy_slot, std::move(copy));
  }
}

int32_t base_animation_of_code(uint16_t code) {
  if (code & 0x40) return 4;
  if (code & 0x20) return 3;
  if (code == 0) return 0;
  return code < 16 ? 1 : 2;
}

bool step_walk_yaw(float& yaw, float target, uint32_t dt) {
  if (yaw == target) return false;
  const float step = std::max(1.0f, std::nearbyint(float(dt) * WALK_YAW_PER_MS));
  float d = target - yaw;
  if (d < -180.0f) {
    d += 360.0f;
  } else if (d > 180.0f) {
    d -= 360.0f;
  }
  if (std::fabs(d) <= step) {
    yaw = target;
  } else {
    yaw += d > 0 ? step : -step;
    if (yaw >= 360.0f) {
      yaw -= 360.0f;
    } else if (yaw < 0.0f) {
      yaw += 360.0f;
    }
  }
  return yaw != target;
}

void update_avatar_poses(uint32_t dt) {
  const std::shared_ptr<animation_preview_record> record = serve_preview();
  uint16_t own_id = 0;
  const bool has_own = own_avatar(own_id);
  const int loaded = visible_avatar_count();
  for (int i = 0; i < loaded; ++i) {
    client_avatar_entry& e = avatar_entry_for_update(i);
    pose_loaded(e, i, has_own && e.avatar_id == own_id, record.get(), dt);
  }
  for (int i = loaded; i < avatar_count(); ++i) {
    client_avatar_entry& e = avatar_entry_for_update(i);
    if (!e.state_changed) continue;
    place_on_ground(e, AVATAR_BODY_HEIGHT);
    e.state_changed = 0;
  }
}
