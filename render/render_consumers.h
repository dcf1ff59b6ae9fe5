// The render thread's side of two paths from other threads: the avatar
// table fed by the avatar command queue, and the media video texture. The
// client world supplies the queue and the routines behind the hooks.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

inline constexpr uint32_t AVATAR_TABLE_SIZE = 2048;
inline constexpr int32_t AVATAR_EXPIRY_PASSES = 60;

enum avatar_command_kind : uint32_t {
  AVATAR_COMMAND_STATE = 0,  // u32 kind, u16 id, state block
  AVATAR_COMMAND_LEAVE = 1,  // u32 kind, u16 id
  AVATAR_COMMAND_FLAG = 2,   // u32 kind, u16 id
};

struct avatar_entry {
  uint16_t id = 0;
  uint8_t gone = 0;
  int32_t countdown = 0;
  uint8_t has_resources = 0;
  uint8_t flag = 0;
  uint32_t active = 0;
  std::vector<uint8_t> state;
};

struct avatar_table {
  std::vector<avatar_entry> entries = std::vector<avatar_entry>(AVATAR_TABLE_SIZE);
  uint32_t count = 0;  // entries 0..count-1 are used, without holes
  std::unordered_map<uint16_t, uint32_t> index;
  bool expiry_pending = false;
  uint32_t last_expiry_tick = 0;
};

struct avatar_hooks {
  // The next queued command record; false when the queue is empty.
  bool (*pop)(std::vector<uint8_t>& record) = nullptr;
  void (*update_state)(avatar_entry& e, std::span<const uint8_t> state) = nullptr;
  void (*refresh)(avatar_entry& e) = nullptr;
  void (*release_resources)(avatar_entry& e) = nullptr;
  void (*close[3])(avatar_entry& e) = {};
  void (*per_frame)(avatar_entry& e, float step) = nullptr;
};

// The entry of a new id at the end of the used ones, or -1 when the table
// is full or the id is there already.
int32_t add_avatar_entry(avatar_table& t, uint16_t id);
// Once per frame: an expiry pass when due (1000 ms of frame tick apart),
// then every queued command. Short records and unknown ids are dropped.
void apply_avatar_commands(avatar_table& t, const avatar_hooks& h, uint32_t frame_tick);
// Hands every used entry that is neither gone nor inactive to per_frame.
void refresh_avatar_entries(avatar_table& t, const avatar_hooks& h);

struct media_texture_state {
  std::mutex lock;  // the media lock, shared with the player's thread
  uint64_t texture = 0;
  bool player_active = false;
  bool new_frame = false;
  uint32_t frame_counter = 0;
};

struct media_hooks {
  // Copies the player's picture into texture (making it when 0).
  void (*transfer)(uint64_t& texture) = nullptr;
  // True when playback must end (player stopped, object gone).
  bool (*playback_ended)() = nullptr;
  void (*stop_player)() = nullptr;
};

// The first step of the world update: the new picture into the texture;
// every 256th frame the end-of-playback check; without a player the
// texture is released.
void update_media_texture(media_texture_state& m, const media_hooks& h);
