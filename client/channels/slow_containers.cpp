// The slow container request table of the channel-7 thread.
#include "client/channels/slow_containers.h"

#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "client/cache/area_interest.h"
#include "client/cache/cache_objects.h"
#include "client/cache/cache_store.h"
#include "client/session/server_connection.h"
#include "client/session/teleport.h"
#include "client/world/container_decoding.h"
#include "client/world/container_wishes.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/db_lock.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "tables/client_db.h"

namespace {

struct slow_key {
  std::array<uint8_t, 16> signature;
  uint8_t kind;
  auto operator<=>(const slow_key&) const = default;
};

slow_key key_of(uint8_t kind, const uint8_t signature[16]) {
  slow_key k{};
  std::memcpy(k.signature.data(), signature, 16);
  k.kind = kind;
  return k;
}

using request_map = std::map<slow_key, slow_request>;
request_map levels[SLOW_REQUEST_LEVELS];
uint32_t answers_expected = 0;
uint32_t seen_reset_count = 0;

bool send_on_server_session(std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session < 0) return false;
  put_job(7, uint32_t(session), job);
  return true;
}

bool area_loading_has_caught_up() { return area_loading_caught_up.load(); }

// The collision world's growth and the cache clean-up wait for these.
void publish_idle() {
  area_inputs.container_requests_idle =
      levels[0].empty() && levels[1].empty() && levels[2].empty();
  area_inputs.level2_requests_idle = levels[2].empty();
}

void empty_table() {
  for (request_map& m : levels) m.clear();
  answers_expected = 0;
  publish_idle();
}

// A world reset since the last look empties the table.
void follow_world_reset() {
  uint32_t n = container_wishes_reset_count();
  if (n != seen_reset_count) {
    seen_reset_count = n;
    empty_table();
  }
}

// A mesh wish names exactly one of its two parts.
bool valid_wish(const container_wish& w) {
  if (w.kind != 0) return true;
  if (w.part_or_level == CONTAINER_WISH_OBJECT_MESH || w.part_or_level == CONTAINER_WISH_AREA_MESH)
    return true;
  trace_printf("error: process_container_wishes() : mesh wish for parts %u ignored\n",
               unsigned(w.part_or_level));
  return false;
}

int slot_of(const container_wish& w) { return w.kind == 0 ? w.part_or_level - 1 : 0; }

// What a request asks of an arrived or cached container.
void decode_for(uint8_t kind, uint8_t mask, uint8_t level, const uint8_t signature[16],
                std::span<const uint8_t> content) {
  if (kind != 0 || (mask & CONTAINER_WISH_OBJECT_MESH))
    decode_container_for_render(kind, kind == 0 ? 0 : level, signature, content);
  if (kind == 0 && (mask & CONTAINER_WISH_AREA_MESH)) decode_area_mesh(signature, content);
}

void wish_not_cached(const container_wish& w) {
  slow_key k = key_of(w.kind, w.signature);
  int slot = slot_of(w);
  int wanted = w.level < SLOW_SENT_LEVEL ? w.level : SLOW_SENT_LEVEL - 1;
  for (int i = 0; i < SLOW_REQUEST_LEVELS; ++i) {
    request_map::iterator it = levels[i].find(k);
    if (it == levels[i].end()) continue;
    slow_request r = it->second;
    r.mask = w.kind == 0 ? uint8_t(r.mask | w.part_or_level) : w.part_or_level;
    r.sequence[slot] = w.sequence;
    if (i < SLOW_SENT_LEVEL && wanted < i) {
      // A more urgent wish moves the waiting request; a sent one stays sent.
      levels[i].erase(it);
      levels[wanted][k] = r;
    } else {
      it->second = r;
    }
    return;
  }
  slow_request r{w.part_or_level, {0, 0}};
  r.sequence[slot] = w.sequence;
  levels[wanted][k] = r;
}

// Between two wishes: the loader and the render thread get the database
// when two or more threads want it.
void yield_cache_transaction(db_transaction& transaction) {
  if (get_db_waiter_count() < 2) return;
  transaction.give_way_or_stop("process_container_wishes()", 10);
}

void drop_sent(uint8_t kind, const uint8_t signature[16], uint8_t* mask) {
  request_map& sent = levels[SLOW_SENT_LEVEL];
  request_map::iterator it = sent.find(key_of(kind, signature));
  if (it == sent.end()) return;
  if (mask) *mask = it->second.mask;
  sent.erase(it);
  if (answers_expected > 0) --answers_expected;
}

}  // namespace

bool (*send_slow_request_job)(std::span<const uint8_t> job) = send_on_server_session;
bool (*slow_area_loading_caught_up)() = area_loading_has_caught_up;

void process_container_wishes() {
  follow_world_reset();
  while (take_container_wishes_pushed()) {
    cache_transaction transaction;
    transaction.begin_or_stop(cache_database, "process_container_wishes()");
    while (std::optional<container_wish> w = take_container_wish()) {
      if (!valid_wish(*w)) continue;
      uint8_t level = w->kind == 0 ? 0 : w->part_or_level;
      if (std::optional<std::vector<uint8_t>> blob =
              read_client_blob(w->kind, level, w->signature)) {
        decode_for(w->kind, w->part_or_level, level, w->signature, *blob);
      } else {
        wish_not_cached(*w);
      }
      yield_cache_transaction(transaction);
    }
    transaction.commit_or_stop("process_container_wishes()");
  }
  publish_idle();
}

void process_container_cancels() {
  follow_world_reset();
  while (take_container_cancels_pushed()) {
    while (std::optional<container_wish> c = take_container_cancel()) {
      if (!valid_wish(*c)) continue;
      slow_key k = key_of(c->kind, c->signature);
      int slot = slot_of(*c);
      for (int i = 0; i < SLOW_SENT_LEVEL; ++i) {
        request_map::iterator it = levels[i].find(k);
        if (it == levels[i].end()) continue;
        slow_request& r = it->second;
        // A cancel made before the wish it meets withdraws nothing.
        if (int32_t(c->sequence - r.sequence[slot]) <= 0) break;
        if (c->kind == 0) {
          if (r.mask & c->part_or_level) {
            r.sequence[slot] = 0;
            r.mask = uint8_t(r.mask & ~c->part_or_level);
            if (r.mask == 0) levels[i].erase(it);
          }
        } else {
          levels[i].erase(it);
        }
        break;
      }
    }
  }
  publish_idle();
}

void process_container_promotions() {
  follow_world_reset();
  while (take_container_promotions_pushed()) {
    while (std::optional<container_wish> p = take_container_promotion()) {
      slow_key k = key_of(p->kind, p->signature);
      request_map::iterator it = levels[2].find(k);
      if (it == levels[2].end() || levels[1].count(k)) continue;
      levels[1][k] = it->second;
      levels[2].erase(it);
    }
  }
  publish_idle();
}

void send_slow_container_requests() {
  follow_world_reset();
  std::vector<uint8_t> job(slow_request_head, 0);
  store_u32(job.data(), REQUEST_TYPE_LOAD_CONTAINERS_SLOW);
  std::vector<std::pair<int, slow_key>> appended;
  for (int level = 0; level < SLOW_SENT_LEVEL; ++level) {
    for (const auto& [k, r] : levels[level]) {
      if (appended.size() >= slow_request_max_entries) break;
      if (level > 0 && answers_expected + appended.size() >= slow_answers_outstanding_limit) break;
      job.push_back(k.kind);
      job.push_back(k.kind == 0 ? 0 : r.mask);
      job.insert(job.end(), k.signature.begin(), k.signature.end());
      appended.emplace_back(level, k);
    }
    if (level == 1 && !slow_area_loading_caught_up()) break;
  }
  if (appended.empty() || !send_slow_request_job(job)) return;
  for (const auto& [level, k] : appended) {
    request_map::iterator it = levels[level].find(k);
    levels[SLOW_SENT_LEVEL][k] = it->second;
    levels[level].erase(it);
  }
  answers_expected += uint32_t(appended.size());
  publish_idle();
}

void channel7_container_step() {
  if (!channel7_container_work) return;
  process_container_wishes();
  process_container_cancels();
  process_container_promotions();
  send_slow_container_requests();
}

void slow_container_arrived(uint8_t kind, uint8_t level, const uint8_t signature[16],
                            std::span<const uint8_t> content) {
  follow_world_reset();
  uint8_t mask = 0;
  if (!levels[SLOW_SENT_LEVEL].count(key_of(kind, signature))) {
    // Kept in the cache for a later wish; nothing waits for it now.
    trace_printf("info: slow_container_arrived() : typ %u signature %02x%02x%02x not asked for\n",
                 unsigned(kind), signature[0], signature[1], signature[2]);
    return;
  }
  drop_sent(kind, signature, &mask);
  publish_idle();
  decode_for(kind, mask, level, signature, content);
}

void slow_container_refused(uint8_t kind, const uint8_t signature[16]) {
  follow_world_reset();
  drop_sent(kind, signature, nullptr);
}

void yield_channel7_transaction(db_transaction& transaction) {
  if (get_db_waiter_count() < 2) return;
  trace_printf("info: cnet7 : give time slice to other thread\n");
  transaction.give_way_or_stop("yield_channel7_transaction()", 0, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    if (get_db_waiter_count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    channel7_begin_flag = 1;
  });
  channel7_begin_flag = 0;
  trace_printf("info: cnet7 : continue with this thread\n");
}

size_t slow_request_count(int level) {
  return level >= 0 && level < SLOW_REQUEST_LEVELS ? levels[level].size() : 0;
}

std::optional<slow_request> find_slow_request(int level, uint8_t kind,
                                              const uint8_t signature[16]) {
  if (level < 0 || level >= SLOW_REQUEST_LEVELS) return std::nullopt;
  request_map::const_iterator it = levels[level].find(key_of(kind, signature));
  if (it == levels[level].end()) return std::nullopt;
  return it->second;
}

uint32_t slow_answers_expected() { return answers_expected; }

void clear_slow_container_requests() {
  seen_reset_count = container_wishes_reset_count();
  empty_table();
}
