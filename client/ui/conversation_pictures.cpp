// Fetching the chat pictures the Conversation window shows.
#include "client/ui/conversation_pictures.h"

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "client/cache/cache_store.h"
#include "client/cache/chat_pictures.h"
#include "client/cache/container_replies.h"
#include "client/session/server_connection.h"
#include "client/ui/window_results.h"
#include "core/little_endian.h"
#include "net/job_types.h"
#include "tables/schema_client.h"

namespace {

std::set<std::array<uint8_t, 16>>& fetched() {
  static std::set<std::array<uint8_t, 16>> s;
  return s;
}

constexpr uint8_t KIND_TEXTURE = 1;
constexpr uint8_t BEST_LEVEL = 255;

}  // namespace

void (*fetch_chat_picture)(const uint8_t sign[16]) = fetch_chat_picture_from_cache_or_server;

void want_chat_picture(const uint8_t sign[16]) {
  std::array<uint8_t, 16> key;
  std::memcpy(key.data(), sign, 16);
  if (fetched().size() >= chat_pictures_fetched_max) fetched().clear();
  if (!fetched().insert(key).second) return;
  fetch_chat_picture(sign);
}

void fetch_chat_picture_from_cache_or_server(const uint8_t sign[16]) {
  if (is_zero_signature(sign)) return;
  bool cached = false;
  {
    cache_transaction t;
    t.begin_or_join(cache_database, "fetch_chat_picture()");
    cached = is_container_cached(KIND_TEXTURE, sign, false);
    t.commit_or_stop("fetch_chat_picture()");
  }
  if (cached) {
    on_chat_picture_arrived(sign);
    return;
  }
  const int32_t session = server_connection.connection_id.load();
  if (session < 0) return;
  // {u32 type, u8 reply class, then {u8 kind, u8 level, 16-byte signature}}.
  std::vector<uint8_t> job(5 + 18);
  store_u32(job.data(), REQUEST_TYPE_LOAD_CONTAINERS);
  job[4] = CHAT_PICTURE_REPLY_CLASS;
  job[5] = KIND_TEXTURE;
  job[6] = BEST_LEVEL;
  std::memcpy(job.data() + 7, sign, 16);
  note_container_request(CHAT_PICTURE_REPLY_CLASS);
  window_put_job(6, session, job);
}

void forget_fetched_chat_pictures() { fetched().clear(); }
