// The shape and skin threads.
#include "client/session/appearance.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/cache/inventory_items.h"
#include "client/cache/uploads.h"
#include "client/session/server_connection.h"
#include "client/session/skin_composition.h"
#include "core/little_endian.h"
#include "core/trace.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "platform/clock.h"
#include "tables/schema_client.h"

namespace {

constexpr uint32_t skin_deadline_window_ms = 10000;  // a deadline further ahead counts as come
constexpr uint32_t retry_sleep_ms = 100;

std::atomic<uint32_t> skin_deadline{0};
std::atomic<int32_t> skin_running{0};
std::atomic<uint32_t> skin_busy{0};
std::atomic<uint32_t> shape_busy{0};
std::atomic<uint32_t> alive{0};
std::atomic<uint32_t> compositions{0};

// Under the skin busy flag.
uint8_t sent_layers[skin_layer_count][16];
// Under the shape busy flag.
uint8_t sent_shape[16];

void default_put_job(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  if (session >= 0) put_job(channel, uint32_t(session), job);
}

void default_sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void take(std::atomic<uint32_t>& flag) {
  while (flag.exchange(1, std::memory_order_acquire) != 0) appearance_sleep_ms(retry_sleep_ms);
}
void release(std::atomic<uint32_t>& flag) { flag.store(0, std::memory_order_release); }

void send_to_server(std::span<const uint8_t> job) {
  appearance_put_job(6, server_connection.connection_id.load(), job);
}

void start(void (*body)(bool), bool force) {
  alive.fetch_add(1);
  std::thread([body, force] {
    body(force);
    alive.fetch_sub(1);
  }).detach();
}

}  // namespace

void (*appearance_put_job)(uint8_t, int32_t, std::span<const uint8_t>) = default_put_job;
bool (*compute_own_shape)(uint8_t sign[16]) = find_worn_shape;
uint32_t (*appearance_tick)() = clock_read_tick;
void (*appearance_sleep_ms)(uint32_t) = default_sleep;

void set_skin_deadline(uint32_t delay_ms) { skin_deadline.store(appearance_tick() + delay_ms - 1); }

void start_shape_thread() {
  start([](bool) { send_shape_thread(); }, false);
}

void start_skin_thread(bool force) { start(send_skin_thread, force); }

void take_skin_upload_lock() { take(skin_busy); }
void release_skin_upload_lock() { release(skin_busy); }
void take_shape_upload_lock() { take(shape_busy); }
void release_shape_upload_lock() { release(shape_busy); }

void get_own_shape_sign(uint8_t out[16]) { std::memcpy(out, sent_shape, 16); }

uint32_t appearance_threads_alive() { return alive.load(); }
uint32_t skin_compositions_run() { return compositions.load(); }

void forget_sent_appearance() {
  take(skin_busy);
  std::memset(sent_layers, 0, sizeof sent_layers);
  release(skin_busy);
  take(shape_busy);
  std::memset(sent_shape, 0, sizeof sent_shape);
  release(shape_busy);
}

bool find_worn_shape(uint8_t sign[16]) {
  bool found = false;
  std::vector<uint8_t> content;
  {
    db_transaction t;
    t.begin_or_stop(inventory_database, "find_worn_shape()");
    walk_inventory([&](const uint8_t* item, int32_t) {
      if (item[inventory_item::kind] == inventory_kind_shape && item[inventory_item::worn] != 0) {
        std::memcpy(sign, item + inventory_item::signature, 16);
        found = true;
      }
      return true;
    });
    bool stored = false;
    if (found) content = read_inventory_container(inventory_kind_shape, sign, stored);
    if (found && !stored) trace_printf("error: find_worn_shape() : the worn shape is not in the inventory\n");
    t.commit_or_stop("find_worn_shape()");
  }
  if (found && !content.empty() && cache_database >= 0) {
    cache_transaction t;
    t.begin_or_stop(cache_database, "find_worn_shape()");
    (void)fetch_container_content(inventory_kind_shape, sign, content);
    t.commit_or_stop("find_worn_shape()");
  }
  return found;
}

void send_shape_thread() {
  take(shape_busy);
  uint8_t sign[16] = {};
  if (compute_own_shape(sign)) {
    post_avatar_shape(server_connection.own_avatar_id, sign);
    if (std::memcmp(sign, sent_shape, 16) != 0) {
      uint8_t job[20];
      store_u32(job, REQUEST_TYPE_SET_SHAPE);
      std::memcpy(job + 4, sign, 16);
      send_to_server(job);
      std::memcpy(sent_shape, sign, 16);
    }
  }
  release(shape_busy);
  mark_appearance_part_sent(0);
}

void send_skin_thread(bool force) {
  if (skin_running.fetch_add(1) + 1 > 1) {
    skin_running.fetch_sub(1);
    return;
  }
  // As an unsigned difference: a deadline more than 10 s ahead (or one
  // long past) counts as come.
  while (skin_deadline.load() - appearance_tick() < skin_deadline_window_ms)
    appearance_sleep_ms(retry_sleep_ms);
  skin_running.fetch_sub(1);

  take(skin_busy);
  compose_skin_layers();
  compositions.fetch_add(1);
  copy_skin_layers_to_cache();
  uint8_t records[skin_records_size];
  read_skin_record_alone(records, "send_skin_thread()");
  for (uint32_t l = 0; l < skin_layer_count; ++l) {
    const uint8_t* sign = records + l * skin_layer_pair_size + 16;
    if (!force && std::memcmp(sign, sent_layers[l], 16) == 0) continue;
    post_avatar_skin(server_connection.own_avatar_id, l, sign);
    uint8_t job[24];
    store_u32(job, REQUEST_TYPE_SET_SKIN);
    store_u32(job + 4, l);
    std::memcpy(job + 8, sign, 16);
    send_to_server(job);
    std::memcpy(sent_layers[l], sign, 16);
  }
  release(skin_busy);
  if (force) mark_appearance_part_sent(1);
}
