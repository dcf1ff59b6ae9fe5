// Each session's two request lists belong to the channel thread that serves
// them, and the wait list to the channel-6 thread, so none takes a lock.
// The channel-6 list is tied to the login that filled it: a list left by an
// earlier login of the slot is dropped when it is next touched.
#include "server/container_requests.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/db_expect.h"
#include "db/db_lock.h"
#include "db/transaction_guard.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "platform/clock.h"
#include "server/handlers.h"
#include "server/job_port.h"
#include "server/leaving.h"
#include "server/sessions.h"
#include "tables/container2_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

std::atomic<bool> slow_sender_waiting{false};

namespace {

constexpr uint32_t record_size = 18;
constexpr uint32_t reply_head = 5;
constexpr uint32_t batch_bytes = 262144;
constexpr uint32_t batch_ms = 500;
constexpr uint32_t wait_ms = 20000;
constexpr uint32_t put_activity_bit = 8;
constexpr uint32_t test_answers_max = 9000;

struct container_request {
  uint8_t typ;
  uint8_t lod;
  uint8_t signature[16];
  uint8_t tag;
};

struct request_list {
  uint16_t login = 0;  // the slot's login counter when the list was filled
  std::vector<container_request> requests;
};

struct container_wait_entry {
  uint8_t typ;
  uint8_t signature[16];
  uint8_t lod;
  uint16_t avatar_id;
  uint8_t tag;
  uint32_t deadline;
};

request_list channel6_lists[SESSION_COUNT];
request_list channel7_lists[SESSION_COUNT];
std::vector<container_wait_entry> wait_list;

request_list& list_of(uint8_t channel, int32_t session) {
  request_list& list = channel == 7 ? channel7_lists[session] : channel6_lists[session];
  if (list.login != session_login_counters[session]) {
    list.requests.clear();
    list.requests.shrink_to_fit();
    list.login = session_login_counters[session];
  }
  return list;
}

uint16_t avatar_id_of(int32_t session) {
  return uint16_t(uint32_t(session) + session_login_counters[session]);
}

// Appends what fits under the cap; the rest is traced and dropped.
void append_request(uint8_t channel, int32_t session, const container_request& r) {
  request_list& list = list_of(channel, session);
  if (list.requests.size() >= container_request_list_max) {
    trace_printf("warning: channel %u : session %d : container request list full - request dropped\n",
                 unsigned(channel), session);
    return;
  }
  list.requests.push_back(r);
}

int treat_load(uint8_t channel, int32_t session, job_bytes job, const char* name) {
  if (channel == 7) {
    if ((job.size() - reply_head) % record_size != 0) {
      trace_printf("error: %s() : info[] has bad size %u\n", name, unsigned(job.size() - reply_head));
      return -1;
    }
    if (!session_is_logged_in(session)) return -1;
  } else {
    if (!session_is_logged_in(session)) return -1;
    if ((job.size() - reply_head) % record_size != 0) {
      trace_printf("error: %s() : info[] has bad size %u\n", name, unsigned(job.size() - reply_head));
      return -1;
    }
  }
  uint8_t tag = job[4];
  for (size_t at = reply_head; at + record_size <= job.size(); at += record_size) {
    container_request r{};
    r.typ = job[at];
    r.lod = job[at + 1];
    std::memcpy(r.signature, job.data() + at + 2, 16);
    r.tag = tag;
    append_request(channel, session, r);
  }
  server_port().signal_ready_to_send(channel, uint32_t(session));
  return 0;
}

// The sender of either channel; slow selects channel 7's rules.
int reply_containers(bool& more, int32_t session, uint8_t channel, bool slow) {
  more = false;
  request_list& list = list_of(slow ? 7 : 6, session);
  if (list.requests.empty()) return 0;
  const char* name = slow ? "reply_load_containers_slow" : "reply_load_containers";
  unsigned ch = slow ? 7 : 6;
  trace_printf("info: channel %u : begin %s(1)\n", ch, name);
  db_transaction transaction;
  if (slow) slow_sender_waiting.store(true);
  transaction.begin_or_stop(server_database,
                            slow ? "reply_load_containers_slow()" : "reply_load_containers()");
  if (slow) slow_sender_waiting.store(false);
  trace_printf("info: channel %u : begin %s(2)\n", ch, name);
  uint32_t started = clock_read_tick();
  static thread_local std::vector<uint8_t> reply;
  reply.resize(reply_head + container_reply_room);
  store_u32(reply.data(), slow ? REPLY_TYPE_CONTAINERS_SLOW : REPLY_TYPE_CONTAINERS);
  uint8_t reply_tag = list.requests.front().tag;
  reply[4] = reply_tag;
  uint32_t used = 0;
  size_t i = 0;
  static thread_local uint8_t row[container2_table::row_size];
  for (; i < list.requests.size(); ++i) {
    container_request& r = list.requests[i];
    if ((!slow || i > 0) && r.tag != reply_tag) break;
    if (i > 0) {
      if (!slow && clock_read_tick() - started > batch_ms) {
        trace_printf("info: channel 6 : 500 msec elapsed - close this container\n");
        break;
      }
      if (slow && get_db_waiter_count() > 1) {
        trace_printf("info: channel 7 : other threads waiting - close this container\n");
        break;
      }
    }
    if (used > batch_bytes) {
      trace_printf("info: channel %u : more than 256 Kbytes - close this container\n", ch);
      break;
    }
    uint8_t lod = (!slow && r.typ == CONTAINER_SCRIPT) ? 0 : r.lod;
    trace_printf("info: channel %u : container typ=%u signature=%02x%02x%02x lod=%u\n", ch,
                 unsigned(r.typ), r.signature[0], r.signature[1], r.signature[2], unsigned(lod));
    std::memset(row, 0, sizeof row);
    container2_table::set_typ(row, r.typ);
    std::memcpy(row + container2_table::sign.offset, r.signature, 16);
    container2_table::set_lod(row, lod);
    bool found = db_found(db_retrieve(server_tables[server_row::CONTAINER2], row, db_less_or_equal,
                                      "PRIMARY"),
                          "reply_load_containers() : db_retrieve()");
    if (!found || container2_table::typ_of(row) != r.typ ||
        std::memcmp(row + container2_table::sign.offset, r.signature, 16) != 0) {
      trace_printf("error: %s() : typ %u signature %02x%02x%02x was not found - abort\n", name,
                   unsigned(r.typ), r.signature[0], r.signature[1], r.signature[2]);
      transaction.roll_back();
      return -1;
    }
    uint8_t sent_lod = container2_table::lod_of(row);
    if (sent_lod != lod || container2_table::page_of(row) != 0) {
      trace_printf("info: channel %u : found and sending smaller lod %u\n", ch, unsigned(sent_lod));
      lod = sent_lod;
      if (!read_container_page0(r.typ, r.signature, lod, row)) {
        trace_printf("error: %s() : signature %d page %u was not found - abort\n", name, int(i), 0u);
        transaction.roll_back();
        return -1;
      }
    }
    r.lod = lod;
    uint32_t length = container2_table::length_of(row);
    if (uint64_t(length) + 22 > uint64_t(container_reply_room - used)) {
      if (used > 0) break;
      // Stored before uploads were bounded: it could never be sent, and
      // asking for another turn for it would never end.
      trace_printf("error: %s() : typ %u signature %02x%02x%02x is too long to send - skipped\n",
                   name, unsigned(r.typ), r.signature[0], r.signature[1], r.signature[2]);
      continue;
    }
    uint8_t* out = reply.data() + reply_head + used;
    out[0] = r.typ;
    out[1] = r.lod;
    std::memcpy(out + 2, r.signature, 16);
    store_u32(out + 18, length);
    out += 22;
    uint32_t done = std::min(length, container_first_page_bytes);
    if (done > 0) std::memcpy(out, row + container2_table::content.offset, done);
    for (uint16_t page = 1; done < length; ++page) {
      container2_table::set_page(row, page);
      if (!db_found(db_retrieve(server_tables[server_row::CONTAINER2], row, db_equal, "PRIMARY"),
                    "reply_load_containers() : db_retrieve(page)")) {
        trace_printf("error: %s%s() : signature %d page %u was not found - abort\n",
                     slow ? "" : "channel 6 : ", name, int(i), unsigned(page));
        transaction.roll_back();
        return -1;
      }
      uint32_t n = std::min(container_page_bytes, length - done);
      std::memcpy(out + done, row + container2_table::further_page_content, n);
      done += n;
    }
    used += 22 + length;
  }
  trace_printf("info: channel %u : end %s(1)\n", ch, name);
  transaction.commit_or_stop(slow ? "reply_load_containers_slow()" : "reply_load_containers()");
  trace_printf("info: channel %u : end %s(2)\n", ch, name);
  if (used > 0)
    server_port().put_job(channel, uint32_t(session), {reply.data(), size_t(reply_head) + used});
  if (i >= list.requests.size()) {
    list.requests.clear();
    list.requests.shrink_to_fit();
    trace_printf("info: channel %u : all containers sent for session %d\n", ch, session);
  } else {
    list.requests.erase(list.requests.begin(), list.requests.begin() + long(i));
    more = true;
  }
  return 0;
}

}  // namespace

void queue_container_request(uint8_t channel, int32_t session, uint8_t tag, uint8_t typ,
                             uint8_t lod, const uint8_t signature[16]) {
  container_request r{};
  r.typ = typ;
  r.lod = lod;
  std::memcpy(r.signature, signature, 16);
  r.tag = tag;
  append_request(6, session, r);
  server_port().signal_ready_to_send(channel, uint32_t(session));
}

uint32_t container_request_count(uint8_t channel, int32_t session) {
  return uint32_t(list_of(channel, session).requests.size());
}
uint32_t container_wait_count() { return uint32_t(wait_list.size()); }
void clear_container_requests_for_tests() {
  for (request_list& l : channel6_lists) l.requests.clear();
  for (request_list& l : channel7_lists) l.requests.clear();
  wait_list.clear();
}

int treat_request_load_containers(job_bytes job, int32_t session, uint8_t channel) {
  return treat_load(channel, session, job, "treat_request_load_containers");
}

int treat_request_load_containers_slow(job_bytes job, int32_t session, uint8_t channel) {
  return treat_load(channel, session, job, "treat_request_load_containers_slow");
}

int reply_load_containers(bool& more, int32_t session, uint8_t channel) {
  return reply_containers(more, session, channel, false);
}

int reply_load_containers_slow(bool& more, int32_t session, uint8_t channel) {
  return reply_containers(more, session, channel, true);
}

void free_session_container_requests(int32_t session) {
  (void)session_at(session);  // checks the number
  channel6_lists[session].requests.clear();
  channel6_lists[session].requests.shrink_to_fit();
}

void world_free_channel7_buffers(int32_t session) {
  if (session < 0 || session >= SESSION_COUNT) return;
  channel7_lists[session].requests.clear();
  channel7_lists[session].requests.shrink_to_fit();
}

int treat_request_wait_then_load_container(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint8_t tag = job[4], typ = job[5], lod = job[6];
  const uint8_t* signature = job.data() + 7;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_wait_then_load_container()");
  bool stored = test_container_exists(typ, signature);
  transaction.commit_or_stop("treat_request_wait_then_load_container()");
  if (stored) {
    queue_container_request(channel, session, tag, typ, lod, signature);
    return 0;
  }
  uint32_t now = clock_read_tick();
  if (wait_list.size() >= container_wait_list_max) {
    // Entries past their deadline go first; only a list still full refuses.
    std::erase_if(wait_list, [now](const container_wait_entry& e) {
      return int32_t(now - e.deadline) >= 0;
    });
    if (wait_list.size() >= container_wait_list_max) {
      trace_printf("warning: treat_request_wait_then_load_container() : wait list full - "
                   "session %d not queued\n", session);
      return 0;
    }
  }
  container_wait_entry e{};
  e.typ = typ;
  std::memcpy(e.signature, signature, 16);
  e.lod = lod;
  e.avatar_id = avatar_id_of(session);
  e.tag = tag;
  e.deadline = now + wait_ms;
  wait_list.push_back(e);
  return 0;
}

int treat_request_test_containers_exist(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint8_t typ = job[8];
  size_t n = (job.size() - 9) / 16;
  if (n > test_answers_max) {
    // The reply has room for this many answers; the rest stay unanswered.
    trace_printf("warning: treat_request_test_containers_exist() : %u signatures, %u answered\n",
                 unsigned(n), test_answers_max);
    n = test_answers_max;
  }
  std::vector<uint8_t> reply(9 + n, 0);
  store_u32(reply.data(), REPLY_TYPE_TEST_CONTAINERS_EXIST);
  std::memcpy(reply.data() + 4, job.data() + 4, 4);
  reply[8] = typ;
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "treat_request_test_containers_exist()");
  static thread_local uint8_t row[container2_table::row_size];
  for (size_t k = 0; k < n; ++k) {
    const uint8_t* sign = job.data() + 9 + k * 16;
    bool exists = read_container_page0(typ, sign, 0, row);
    trace_printf("info: test container typ=%u signature=%02x%02x%02x exists=%s\n", unsigned(typ),
                 sign[0], sign[1], sign[2], exists ? "true" : "false");
    if (exists) {
      container2_table::set_last_use(row, get_unique_time_stamp());
      db_expect(db_update(server_tables[server_row::CONTAINER2], row, "PRIMARY"),
                "treat_request_test_containers_exist() : db_update()");
    }
    reply[9 + k] = exists ? 1 : 0;
  }
  transaction.commit_or_stop("treat_request_test_containers_exist()");
  server_port().put_job(channel, uint32_t(session), reply);
  return 0;
}

int treat_request_put_container(job_bytes job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session)) return -1;
  uint8_t typ = job[4];
  std::span<const uint8_t> content = job.subspan(5);
  uint8_t signature[16];
  sha256_of_buffer(content, signature);
  trace_printf("info: put_container typ=%u signature=%02x%02x%02x\n", unsigned(typ), signature[0],
               signature[1], signature[2]);
  bool new_texture = false;
  uint8_t lod = 0;
  {
    db_transaction transaction;
    transaction.begin_or_stop(server_database, "treat_request_put_container()");
    // Checked before anything is stored: a refused upload changes nothing.
    std::string refusal = check_container_upload(typ, content, lod);
    if (!refusal.empty()) {
      trace_printf("warning: treat_request_put_container() : typ %u signature %02x%02x%02x "
                   "refused: %s\n", unsigned(typ), signature[0], signature[1], signature[2],
                   refusal.c_str());
      return 0;
    }
    if (store_container(typ, signature, lod, content)) {
      if (typ == CONTAINER_OBJECT) update_object_container_references(content, true);
      if (typ == CONTAINER_MESH) update_mesh_texture_references(content, true);
      if (typ == CONTAINER_TEXTURE) {
        record_pending_texture_levels(signature, lod);
        new_texture = true;
      }
    }
    transaction.commit_or_stop("treat_request_put_container()");
  }
  if (new_texture) build_texture_lods(signature, lod);
  uint32_t now = clock_read_tick();
  for (size_t k = wait_list.size(); k-- > 0;) {
    container_wait_entry e = wait_list[k];
    if (std::memcmp(e.signature, signature, 16) == 0) {
      wait_list.erase(wait_list.begin() + long(k));
      int32_t waiter = int32_t(e.avatar_id & 0x3FF);
      if (waiter < SESSION_COUNT && avatar_id_of(waiter) == e.avatar_id &&
          session_is_logged_in(waiter))
        queue_container_request(channel, waiter, e.tag, e.typ, e.lod, signature);
    } else if (int32_t(now - e.deadline) > 0) {
      wait_list.erase(wait_list.begin() + long(k));
    }
  }
  if (wait_list.empty()) wait_list.shrink_to_fit();
  session_records[session].activity_bits.fetch_or(put_activity_bit);
  return 0;
}
