// Webcam views and voice levels of the avatars.
#include "client/world/avatar_webcams.h"

#include "net/avatar_service_jobs.h"
#include "render/render_ops.h"
#include "scene/positions.h"

avatar_webcam_hooks avatar_webcam_hooks_of_world;

namespace {

const avatar_webcam_hooks& hooks() { return avatar_webcam_hooks_of_world; }

void send(uint8_t channel, std::span<const uint8_t> job) {
  if (hooks().send_job) hooks().send_job(channel, job);
}

packed_position position_of(const avatar_state& s) {
  return load_packed_position(s.bytes + avatar_state_at::POSITION);
}

// Whether the avatar's webcam should show this frame.
bool wanted_show(const client_avatar_entry& e, bool automatic, int32_t automatic_cm, bool own_known,
                 const avatar_state& own) {
  if (automatic) {
    if (e.distance > WEBCAM_AUTOMATIC_RANGE_CM) return false;
    if (!own_known) return true;
    return position_distance(position_of(own), position_of(e.state)) <= automatic_cm;
  }
  // A webcam opened by hand closes when the two are far apart.
  if (e.webcam_show && own_known &&
      position_distance(position_of(own), position_of(e.state)) > WEBCAM_MANUAL_RANGE_CM)
    return false;
  return e.webcam_show != 0;
}

}  // namespace

void send_view_webcam(uint8_t on, uint16_t avatar_id) {
  uint8_t job[VIEW_WEBCAM_JOB_SIZE];
  build_view_webcam_job(avatar_id, on != 0, job);
  send(VIEW_WEBCAM_CHANNEL, job);
}

void set_voice_volume(uint16_t avatar_id, uint32_t volume) {
  uint8_t job[VOICE_VOLUME_JOB_SIZE];
  build_voice_volume_job(avatar_id, volume, job);
  send(VOICE_VOLUME_CHANNEL, job);
}

void update_avatar_webcams() {
  int32_t automatic_cm = 0;
  const bool automatic = hooks().automatic_view && hooks().automatic_view(automatic_cm);
  avatar_state own{};
  uint16_t own_id = 0;
  const bool own_known = avatar_hooks_of_world.own_avatar_id && avatar_hooks_of_world.own_avatar_id(own_id) &&
                         get_avatar_position(own_id, own);
  for (int i = 0; i < avatar_count(); ++i) {
    client_avatar_entry& e = avatar_entry_for_update(i);
    e.webcam_show = wanted_show(e, automatic, automatic_cm, own_known, own) ? 1 : 0;
    if (e.webcam_request_pending) continue;  // one request at a time
    if (e.webcam_show && e.webcam_available && !e.webcam_viewing) {
      e.webcam_frame = -1;
      send_view_webcam(1, e.avatar_id);
      e.webcam_request_pending = 1;
    } else if ((!e.webcam_show || !e.webcam_available) && e.webcam_viewing) {
      send_view_webcam(0, e.avatar_id);
      e.webcam_request_pending = 1;
    }
  }
}

void apply_voice_level(client_avatar_entry& e, uint32_t level) {
  const uint8_t blocked =
      hooks().is_avatar_blocked && hooks().is_avatar_blocked(e.avatar_id, e.user_signature) ? 1 : 0;
  e.voice_level = int32_t(level);
  e.voice_time = avatar_hooks_of_world.now ? avatar_hooks_of_world.now() : 0;
  if (blocked == e.voice_blocked) return;
  e.voice_blocked = blocked;
  set_voice_volume(e.avatar_id, blocked ? VOICE_VOLUME_BLOCKED : VOICE_VOLUME_FULL);
}

void upload_webcam_frame(client_avatar_entry& e, pixel_image& image) {
  if (image.empty() || image.width == 0 || image.height == 0) return;
  // A picture after the view ended would make a texture nobody releases.
  if (!e.webcam_viewing && !e.webcam_request_pending) return;
  if (e.webcam_texture && (image.width != e.webcam_width || image.height != e.webcam_height))
    release_webcam_texture(e);
  if (!e.webcam_texture) {
    e.webcam_texture = render_create_texture(image, 1, 0, 1);
    e.webcam_width = image.width, e.webcam_height = image.height;
    return;
  }
  render_update_texture(e.webcam_texture, image);
}

void release_webcam_texture(client_avatar_entry& e) {
  if (e.webcam_texture) render_release_texture(e.webcam_texture);
  e.webcam_texture = 0;
  e.webcam_width = e.webcam_height = 0;
}
