// The upload engine and the existence replies.
#include "client/cache/uploads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "client/app/pointer_queue.h"
#include "client/cache/cache_store.h"
#include "client/cache/container_replies.h"
#include "client/session/server_connection.h"
#include "core/fatal.h"
#include "core/little_endian.h"
#include "core/locked_queue.h"
#include "core/thread_owner.h"
#include "core/trace.h"
#include "db/db.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "scene/quaternions.h"
#include "tables/inventory_incontainer6_table.h"
#include "tables/schema_client.h"

uint8_t edit_object_mesh_known = 0;
uint8_t edit_mesh_texture_known = 0;

namespace {

constexpr uint32_t tag_rezz = 15, tag_item = 3002, tag_attach = 3001;
constexpr size_t test_signs_max = 9000;
constexpr size_t rezz_items_max = 9000;
constexpr uint32_t REQUEST_TYPE_ATTACH = 6950100;
constexpr uint32_t REQUEST_TYPE_CLOTHES_SENT = 6950470;

void put_to_server(std::span<const uint8_t> job) {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) put_job(6, uint32_t(session), job);
}

void signal_server() {
  int32_t session = server_connection.connection_id.load();
  if (session >= 0) signal_ready_to_send(6, uint32_t(session));
}

// A record is worked on by the cnet6 thread alone: the front stays in its
// queue (others only append) until that thread pops it.
locked_queue<rezz_upload> rezz_queue;
locked_queue<item_upload> item_queue;
locked_queue<attach_upload> attach_queue;
locked_queue<std::vector<uint8_t>> editor_commands;

checked_mutex appearance_lock;
int32_t appearance_connection KEROVA_GUARDED_BY(appearance_lock) = -1;
bool appearance_sent[4] KEROVA_GUARDED_BY(appearance_lock) = {};

void put_container(uint8_t typ, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> job(5 + bytes.size());
  store_u32(job.data(), REQUEST_TYPE_PUT_CONTAINER);
  job[4] = typ;
  std::memcpy(job.data() + 5, bytes.data(), bytes.size());
  upload_put_job(job);
}

// The existence test of one type: every container of it into the client
// cache, then the question for all their signs.
void test_containers(std::vector<container_ref>& refs, upload_progress& p, uint8_t typ,
                     uint32_t tag) {
  std::vector<uint8_t> job(9);
  store_u32(job.data(), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  store_u32(job.data() + 4, tag);
  job[8] = typ;
  size_t n = 0;
  for (const container_ref& r : refs) {
    if (r.typ != typ) continue;
    if (is_container_cached(typ, r.sign, true)) {
      touch_cached_container(typ, r.sign);
    } else {
      bool found = false;
      std::vector<uint8_t> bytes = read_inventory_container(typ, r.sign, found);
      if (found) (void)fetch_container_content(typ, r.sign, bytes);
    }
    if (n < test_signs_max) job.insert(job.end(), r.sign, r.sign + 16);
    ++n;
  }
  if (n == 0) return;
  if (n > test_signs_max)
    trace_printf("error: upload : %zu containers of type %u, the test names 9000\n", n, unsigned(typ));
  upload_put_job(job);
  ++p.tests_sent;
}

// Steps 3 to 6 of a record: true when it is ready to finish.
bool advance(std::vector<container_ref>& refs, upload_progress& p, uint32_t tag) {
  if (!p.tested) {
    cache_transaction transaction;
    transaction.begin_or_stop(cache_database, "upload");
    for (uint8_t typ = 0; typ <= 12; ++typ) test_containers(refs, p, typ, tag);
    transaction.commit_or_stop("upload");
    p.tested = true;
    if (p.tests_sent > 0) return false;
  }
  if (p.tests_answered != p.tests_sent) return false;
  if (!p.uploads_started) {
    p.uploads_started = true;
    p.uploads_left = int32_t(refs.size());
    upload_signal_ready();
    return false;
  }
  if (p.uploads_left > 0) {
    const container_ref& r = refs[size_t(p.uploads_left - 1)];
    bool found = false;
    std::vector<uint8_t> bytes = read_inventory_container(r.typ, r.sign, found);
    if (!found) {
      // The record cannot go on: it stays, and the ones behind it wait.
      trace_printf("error: upload : container %u missing from the inventory\n", unsigned(r.typ));
      return false;
    }
    put_container(r.typ, bytes);
    --p.uploads_left;
    upload_signal_ready();
    return false;
  }
  return true;
}

// Removes the references the server has: both lists walked from their ends.
// The references past the 9000 a test names were not asked about: they
// stay (and go up), so the flags meet the signs they answer.
void apply_flags(std::vector<container_ref>& refs, uint8_t typ, std::span<const uint8_t> flags) {
  size_t of_typ = size_t(std::count_if(refs.begin(), refs.end(),
                                       [typ](const container_ref& r) { return r.typ == typ; }));
  size_t unasked = of_typ > test_signs_max ? of_typ - test_signs_max : 0;
  size_t f = flags.size();
  for (size_t i = refs.size(); i-- > 0;) {
    if (refs[i].typ != typ) continue;
    if (unasked > 0) {
      --unasked;
      continue;
    }
    if (f == 0) break;
    if (flags[--f]) refs.erase(refs.begin() + long(i));
  }
  if (f != 0) trace_printf("error: upload : %zu flags of type %u left over\n", f, unsigned(typ));
}

void inventory_step(void (*step)(), const char* what) {
  cache_transaction transaction;
  transaction.begin_or_stop(inventory_database, traced_as{what});
  step();
  transaction.commit_or_stop(traced_as{what});
}

void rezz_upload_step() {
  while (rezz_upload* r = rezz_queue.front_in_place()) {
    if (!advance(r->containers, r->progress, tag_rezz)) return;
    uint8_t packed[6];
    if (!pack_rezz_position(r->target, packed)) {
      trace_printf("error: rezz upload : target outside its area\n");
      return;
    }
    uint8_t area[2] = {r->target.area_x, r->target.area_z};
    if (r->into_editor == 0) {
      uint32_t n = r->items.size() >= 4 ? load_u32(r->items.data()) : 0;
      size_t whole = r->items.size() >= 4 ? (r->items.size() - 4) / 80 : 0;
      n = uint32_t(std::min<size_t>(std::min<size_t>(n, rezz_items_max), whole));
      std::vector<uint8_t> job(2665 + 80 * size_t(n), 0);
      store_u32(job.data(), REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
      job[4] = area[0];
      job[5] = area[1];
      std::memcpy(job.data() + 6, packed, 6);
      uint64_t rotation = 0;
      quaternion_compress(quaternion{0, 0, 0, 1}, rotation);
      store_u64(job.data() + 12, rotation);
      job[20] = uint8_t(r->target.level);
      std::memcpy(job.data() + 21, r->object.data(), std::min<size_t>(r->object.size(), 2640));
      store_u32(job.data() + 2661, n);
      if (n) std::memcpy(job.data() + 2665, r->items.data() + 4, size_t(n) * 80);
      upload_put_job(job);
    } else {
      uint32_t meshes = r->object.size() > 143 ? std::min<uint32_t>(r->object[143], 32) : 0;
      for (uint32_t i = 0; i < meshes && 144 + 78 * (i + 1) <= r->object.size(); ++i) {
        std::vector<uint8_t> c(4 + 16 + 2 + 1 + 6);
        store_u32(c.data(), 8);
        std::memcpy(c.data() + 4, r->object.data() + 144 + 78 * i + 62, 16);
        c[20] = area[0];
        c[21] = area[1];
        c[22] = uint8_t(r->target.level);
        std::memcpy(c.data() + 23, packed, 6);
        editor_commands.push(std::move(c));
      }
    }
    rezz_queue.pop_front();
  }
}

void item_upload_step() {
  while (item_upload* r = item_queue.front_in_place()) {
    if (!advance(r->containers, r->progress, tag_item)) return;
    bool found = false;
    std::vector<uint8_t> own = read_inventory_container(r->typ, r->sign, found);
    if (!found) {
      trace_printf("error: item upload : its container %u missing from the inventory\n",
                   unsigned(r->typ));
      return;
    }
    put_container(r->typ, own);
    uint8_t job[77] = {};
    store_u32(job, REQUEST_TYPE_ADD_OBJECT_ITEM);
    store_u32(job + 4, r->object_id);
    job[8] = r->typ;
    std::memcpy(job + 9, r->name, 32);
    std::memcpy(job + 41, r->sign, 16);
    std::memcpy(job + 57, r->further, 20);
    upload_put_job({job, sizeof job});
    item_queue.pop_front();
  }
}

void attach_upload_step() {
  while (attach_upload* r = attach_queue.front_in_place()) {
    if (!r->skip) {
      if (!advance(r->containers, r->progress, tag_attach)) return;
      avatar_message m;
      m.kind = AVATAR_MESSAGE_ATTACHMENT;
      m.avatar_id = server_connection.own_avatar_id;
      m.slot = r->slot;
      std::memcpy(m.sign, r->sign, 16);
      post_avatar_message(std::move(m));
      uint8_t job[60] = {};
      store_u32(job, REQUEST_TYPE_ATTACH);
      store_u32(job + 4, r->slot);
      std::memcpy(job + 8, r->sign, 16);
      store_i32(job + 24, r->state);
      std::memcpy(job + 28, r->name, 32);
      upload_put_job({job, sizeof job});
    }
    attach_queue.pop_front();
    if (get_pending_attach_upload() == 0) mark_appearance_part_sent(3);
  }
}

template <typename record>
void answer(locked_queue<record>& q, uint8_t typ, std::span<const uint8_t> flags, void (*step)()) {
  cache_transaction transaction;
  transaction.begin_or_stop(inventory_database, "upload answer");
  if (record* r = q.front_in_place()) {
    apply_flags(r->containers, typ, flags);
    ++r->progress.tests_answered;
  }
  step();
  transaction.commit_or_stop("upload answer");
}

}  // namespace

void (*upload_put_job)(std::span<const uint8_t> job) = put_to_server;
void (*upload_signal_ready)() = signal_server;

void push_rezz_upload(rezz_upload r) {
  rezz_queue.push(std::move(r));
  upload_signal_ready();
}

void push_item_upload(item_upload r) {
  item_queue.push(std::move(r));
  upload_signal_ready();
}

void push_attach_upload(attach_upload r) {
  attach_queue.push(std::move(r));
  upload_signal_ready();
}

size_t get_pending_rezz_upload() { return rezz_queue.size(); }
size_t get_pending_item_upload() { return item_queue.size(); }
size_t get_pending_attach_upload() { return attach_queue.size(); }

void drop_pending_uploads() {
  rezz_queue.clear();
  item_queue.clear();
  attach_queue.clear();
}

void send_pending_rezz_upload() { inventory_step(rezz_upload_step, "send_pending_rezz_upload()"); }
void send_pending_item_upload() { inventory_step(item_upload_step, "send_pending_item_upload()"); }
void send_pending_attach_upload() {
  inventory_step(attach_upload_step, "send_pending_attach_upload()");
}

void send_pending_uploads() {
  send_pending_rezz_upload();
  send_pending_item_upload();
  send_pending_attach_upload();
}

void treat_rezz_containers_tested(uint8_t typ, std::span<const uint8_t> flags) {
  answer(rezz_queue, typ, flags, rezz_upload_step);
}
void treat_item_containers_tested(uint8_t typ, std::span<const uint8_t> flags) {
  answer(item_queue, typ, flags, item_upload_step);
}
void treat_attach_containers_tested(uint8_t typ, std::span<const uint8_t> flags) {
  answer(attach_queue, typ, flags, attach_upload_step);
}

bool pack_rezz_position(const world_position& p, uint8_t out[6]) {
  float v[3] = {p.x, p.y, p.z};
  for (int i = 0; i < 3; ++i) {
    float r = std::nearbyint(v[i]);
    if (!(r >= 0 && r < 65536)) return false;
    store_u16(out + 2 * i, uint16_t(r));
  }
  return true;
}

void mark_appearance_part_sent(uint32_t part) {
  if (part > 3) return;
  bool all = false;
  {
    checked_lock g(appearance_lock);
    int32_t connection = server_connection.connection_id.load();
    if (connection != appearance_connection) {
      appearance_connection = connection;
      std::memset(appearance_sent, 0, sizeof appearance_sent);
    }
    if (appearance_sent[part]) return;
    appearance_sent[part] = true;
    all = appearance_sent[0] && appearance_sent[1] && appearance_sent[2] && appearance_sent[3];
  }
  if (all) {
    uint8_t job[4];
    store_u32(job, REQUEST_TYPE_CLOTHES_SENT);
    upload_put_job({job, sizeof job});
  }
}

std::vector<uint8_t> read_inventory_container(uint8_t typ, const uint8_t sign[16], bool& found) {
  namespace ic = inventory_incontainer6_table;
  found = false;
  uint8_t row[ic::row_size] = {};
  row[0] = typ;
  std::memcpy(row + 1, sign, 16);
  int table = inventory_tables[inventory_row::INCONTAINER6];
  if (db_retrieve(table, row, db_equal, "PRIMARY") != 0) return {};
  uint32_t total = load_u32(row + 24);
  if (total > cache_longest_container) return {};
  std::vector<uint8_t> out(total);
  uint32_t done = std::min<uint32_t>(total, 7972);
  std::memcpy(out.data(), row + 28, done);
  for (uint16_t page = 1; done < total; ++page) {
    std::memset(row, 0, sizeof row);
    row[0] = typ;
    std::memcpy(row + 1, sign, 16);
    store_u16(row + 17, page);
    if (db_retrieve(table, row, db_equal, "PRIMARY") != 0) return {};
    uint32_t n = std::min<uint32_t>(total - done, 7980);
    std::memcpy(out.data() + done, row + 20, n);
    done += n;
  }
  found = true;
  return out;
}

std::vector<std::vector<uint8_t>> take_editor_commands() {
  return editor_commands.take_all();
}

int treat_reply_test_containers_exist(uint8_t channel, int32_t session,
                                      std::span<const uint8_t> job) {
  (void)channel, (void)session;
  if (job.size() > 9009 || job.size() < 10) {
    trace_printf("error: treat_reply_test_containers_exist() : reply of %zu bytes\n", job.size());
    return -1;
  }
  uint32_t tag = load_u32(job.data() + 4);
  uint8_t typ = job[8];
  std::span<const uint8_t> flags = job.subspan(9);
  if (tag == tag_rezz) {
    treat_rezz_containers_tested(typ, flags);
  } else if (tag == tag_item) {
    treat_item_containers_tested(typ, flags);
  } else if (tag == tag_attach) {
    treat_attach_containers_tested(typ, flags);
  } else if (tag == 7 && typ == 0) {
    edit_object_mesh_known = flags[0];
  } else if (tag == 8 && typ == 1) {
    edit_mesh_texture_known = flags[0];
  } else if (tag >= DROP_TAG_BASE && tag < DROP_TAG_BASE + 65536) {
    upload_dropped_image(tag - DROP_TAG_BASE, typ, flags[0]);
  } else if (tag >= SINGLE_TEXTURE_TAG_BASE && tag < SINGLE_TEXTURE_TAG_BASE + 100) {
    upload_single_texture(tag - SINGLE_TEXTURE_TAG_BASE, typ, flags[0]);
  } else {
    // The editor's mesh replacement has no asker yet.
    trace_printf("error: treat_reply_test_containers_exist() : tag %u typ %u not asked for\n", tag,
                 unsigned(typ));
    return -1;
  }
  return 0;
}
