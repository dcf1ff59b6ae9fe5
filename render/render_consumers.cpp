// The avatar table's commands and expiry, and the media video texture.
#include "render/render_consumers.h"

#include <cstring>

#include "render/render_ops.h"

namespace {

void remove_entry(avatar_table& t, uint32_t i) {
  t.index.erase(t.entries[i].id);
  --t.count;
  if (i != t.count) {
    t.entries[i] = std::move(t.entries[t.count]);
    t.index[t.entries[i].id] = i;
  }
  t.entries[t.count] = avatar_entry{};
}

void release_resources(avatar_entry& e, const avatar_hooks& h) {
  if (!e.has_resources) return;
  if (h.release_resources) h.release_resources(e);
  e.has_resources = 0;
}

}  // namespace

int32_t add_avatar_entry(avatar_table& t, uint16_t id) {
  if (t.count >= AVATAR_TABLE_SIZE || t.index.count(id)) return -1;
  uint32_t i = t.count++;
  t.entries[i] = avatar_entry{};
  t.entries[i].id = id;
  t.index[id] = i;
  return int32_t(i);
}

void apply_avatar_commands(avatar_table& t, const avatar_hooks& h, uint32_t frame_tick) {
  if (t.expiry_pending && frame_tick - t.last_expiry_tick >= 1000) {
    t.last_expiry_tick = frame_tick;
    t.expiry_pending = false;
    for (uint32_t i = 0; i < t.count;) {
      avatar_entry& e = t.entries[i];
      if (e.gone && --e.countdown <= 0) {
        remove_entry(t, i);  // the moved-in entry is looked at next
        continue;
      }
      if (e.gone) t.expiry_pending = true;
      ++i;
    }
  }
  std::vector<uint8_t> record;
  while (h.pop && h.pop(record)) {
    if (record.size() < 6) continue;
    uint32_t kind;
    uint16_t id;
    std::memcpy(&kind, record.data(), 4);
    std::memcpy(&id, record.data() + 4, 2);
    auto found = t.index.find(id);
    if (found == t.index.end()) continue;
    avatar_entry& e = t.entries[found->second];
    if (e.gone) {
      e.countdown = AVATAR_EXPIRY_PASSES;
      continue;
    }
    switch (kind) {
      case AVATAR_COMMAND_STATE:
        if (h.update_state) h.update_state(e, std::span<const uint8_t>(record).subspan(6));
        if (h.refresh) h.refresh(e);
        break;
      case AVATAR_COMMAND_LEAVE:
        release_resources(e, h);
        for (auto* close : h.close) {
          if (close) close(e);
        }
        e.gone = 1;
        e.countdown = AVATAR_EXPIRY_PASSES;
        t.expiry_pending = true;
        break;
      case AVATAR_COMMAND_FLAG:
        release_resources(e, h);
        e.flag = 1;
        break;
      default:
        break;
    }
  }
}

void refresh_avatar_entries(avatar_table& t, const avatar_hooks& h) {
  if (!h.per_frame) return;
  for (uint32_t i = 0; i < t.count; ++i) {
    avatar_entry& e = t.entries[i];
    if (!e.gone && e.active) h.per_frame(e, 1.0f / 64);
  }
}

void update_media_texture(media_texture_state& m, const media_hooks& h) {
  std::lock_guard<std::mutex> guard(m.lock);
  if (m.player_active) {
    if (m.new_frame) {
      if (h.transfer) h.transfer(m.texture);
      m.new_frame = false;
    }
    if (m.frame_counter++ % 256 == 0 && h.playback_ended && h.playback_ended()) {
      if (h.stop_player) h.stop_player();
      m.player_active = false;
    }
  }
  if (!m.player_active && m.texture) {
    render_release_texture(m.texture);
    m.texture = 0;
  }
}
