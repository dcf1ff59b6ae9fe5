// Avatar animations by signature.
#include "client/world/avatar_animations.h"

#include <cstring>

#include "client/world/scene_world.h"
#include "core/resources.h"
#include "core/trace.h"
#include "net/crypto/sha2.h"
#include "scene/animation_reader.h"

animation_cache_hooks animation_cache;

animation_record* load_animation(const container_signature& signature) {
  animation_record* a = refer_cached_animation(signature);
  if (!a || a->loaded || a->refused) return a;
  std::vector<uint8_t> bytes;
  if (!animation_cache.read || !animation_cache.read(signature.data(), bytes)) return a;
  animation_data data;
  int rc = read_animation_container(data, signature, bytes);
  if (rc != 0) {
    a->refused = 1;
    trace_printf("warning: load_animation() : signature %02x%02x%02x%02x not an animation (%s)\n",
                 signature[0], signature[1], signature[2], signature[3],
                 animation_reader_text(rc));
    return a;
  }
  set_animation_loaded(*a, std::move(data));
  return a;
}

bool store_animation_content(container_signature& signature, std::span<const uint8_t> bytes) {
  sha256_of_buffer(bytes, signature.data());
  return animation_cache.store && animation_cache.store(signature.data(), bytes);
}

std::vector<uint8_t> copy_resource_bytes(int id) {
  const embedded_resource* r = find_resource(id, RESOURCE_TYPE_OWN);
  if (!r) return {};
  return std::vector<uint8_t>(r->data, r->data + r->size);
}

bool start_avatar_animation(animation_slot_table& table, const container_signature& signature,
                            uint32_t animation_class, int64_t start_time, uint32_t now,
                            int64_t server_clock_now) {
  animation_record* a = load_animation(signature);
  if (!a) return false;
  if (add_animation_slot(table, a, animation_class, start_time, now, server_clock_now)) return true;
  release_animation(a);
  return false;
}

void stop_avatar_animation(animation_slot_table& table, const container_signature& signature,
                           uint32_t animation_class, bool finish) {
  const animation_record* a = find_animation(signature);
  if (!a || !a->loaded) return;
  stop_animation_slot(table, *a, animation_class, finish);
}
