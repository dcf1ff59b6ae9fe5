#include "server/avatar_world_requests.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/crash.h"
#include "core/little_endian.h"
#include "core/os_services.h"
#include "core/settings.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/crypto/bignum.h"
#include "net/crypto/rsa.h"
#include "net/job_types.h"
#include "platform/files.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/script_timers.h"
#include "server/script_world_port.h"
#include "server/sessions.h"
#include "server/worn_attachments.h"
#include "tables/llg_table.h"
#include "tables/schema_server.h"
#include "world/world.h"

namespace {

constexpr uint32_t dropped_image_activity_bit = 0x8000;
constexpr uint32_t inventory_name_units = 50;

// The one challenge of the server: who asked (session and login) and the
// key material it was given.
struct lod_challenge_state {
  bool issued = false;
  int32_t session = -1;
  uint16_t login = 0;
  uint8_t secret[32] = {};
};
lod_challenge_state lod_challenge;

int refuse(int32_t session, uint8_t channel, const char* handler, const char* why) {
  trace_printf("channel=%u  session=%d : warning: %s() : %s - refused\n", unsigned(channel),
               session, handler, why);
  return -1;
}

// The operators' key from the settings (the built-in one when the file has
// none); false when it is set empty or does not read as a 2048-bit modulus.
bool read_lod_key(rsa_public_key& key) {
  std::string text;
  // A missing file, section or key reads as the built-in key.
  if (read_setting(settings_keys::server_lod_key, text) == SETTINGS_VALUE_CUT) {
    trace_printf("warning: lod_key in kerova_server.ini is too long - ignored\n");
    return false;
  }
  if (text.empty()) return false;
  if (bignum_from_hex_text(text, key.modulus) < 0) {
    trace_printf("warning: lod_key in kerova_server.ini is not hexadecimal - ignored\n");
    return false;
  }
  key.exponent = 65537;
  if (!rsa_key_is_large_enough(key)) {
    trace_printf("warning: lod_key in kerova_server.ini is too short - ignored\n");
    return false;
  }
  return true;
}

void send_lods(uint8_t channel, int32_t session, std::vector<uint8_t>& reply, uint32_t n) {
  store_u32(reply.data() + 25, n);
  reply.resize(LODS_REPLY_HEAD + n);
  world_put_job(channel, uint32_t(session), reply);
}

void crash_report_reply(std::vector<uint8_t>& reply, uint32_t& n, bool delete_first) {
  const char* path = crash_report_path();
  if (delete_first) (void)file_delete(path);
  n = 0;
  os_file f;
  bool read = false;
  if (file_open_read(path, f) >= 0) {
    int64_t size = file_size(f);
    if (size >= 0 && size <= int64_t(LODS_CONTENT_MAX)) {
      reply.resize(LODS_REPLY_HEAD + size_t(size));
      int64_t got = file_read(f, {reply.data() + LODS_REPLY_HEAD, size_t(size)});
      if (got == size) {
        n = uint32_t(size);
        read = true;
      }
    }
    (void)file_close(f);
  }
  if (!read) {
    n = 0;
    store_u32(reply.data() + 4, 1);
  }
}

void event_log_reply(std::vector<uint8_t>& reply, uint32_t& n, uint32_t day, uint32_t from) {
  int table = server_tables[server_row::LLG];
  n = 0;
  uint8_t row[llg_table::row_size] = {};
  llg_table::set_dy(row, int32_t(day));
  llg_table::set_seq(row, from);
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_get_lods()");
  uint16_t mode = db_greater_or_equal;
  while (db_found(db_retrieve(table, {row, sizeof row}, mode, "PRIMARY"),
                  "treat_request_get_lods() : db_retrieve(LLG)") &&
         uint32_t(llg_table::dy_of(row)) == day) {
    mode = db_greater;
    uint32_t units = std::min<uint32_t>(llg_table::length_of(row), 240);
    bool line_end = row[9] == 0;
    if (n + 2 * units + 4 > LODS_CONTENT_MAX) {
      reply[24] = 1;
      break;
    }
    uint32_t bytes = 2 * units + (line_end ? 4 : 0);
    reply.resize(LODS_REPLY_HEAD + n + bytes);
    uint8_t* out = reply.data() + LODS_REPLY_HEAD + n;
    std::memcpy(out, row + llg_table::text.offset, 2 * units);
    if (line_end) {
      store_u16(out + 2 * units, 13);
      store_u16(out + 2 * units + 2, 10);
    }
    n += bytes;
    store_u32(reply.data() + 20, llg_table::seq_of(row));
  }
  t.commit_or_stop("treat_request_get_lods()");
}

}  // namespace

int treat_request_data_from_inventory(std::span<const uint8_t> job, int32_t session,
                                      uint8_t channel) {
  if (!session_is_logged_in(session))
    return refuse(session, channel, "treat_request_data_from_inventory", "not logged in");
  // After the user signature (the event's key): name length, name, data.
  uint8_t data[2 + 100 + 2 + 2048] = {};
  const uint8_t* name = job.data() + 12;
  uint16_t units = 0;
  while (units < inventory_name_units && load_u16(name + 2 * units) != 0) ++units;
  store_u16(data, units);
  std::memcpy(data + 2, name, 100);
  std::memcpy(data + 102, job.data() + 112, 2);
  std::memcpy(data + 104, job.data() + 116, 2048);
  uint8_t script_id[8];
  std::memcpy(script_id, job.data() + 4, 8);
  queue_event_to_script_item(session_records[session].user_signature, script_id,
                             SCRIPT_EVENT_INVENTORY_DATA_ARRIVED, data, false, true, 0);
  return 0;
}

int treat_request_event_drop_image(std::span<const uint8_t> job, int32_t session,
                                   uint8_t channel) {
  if (!session_is_logged_in(session))
    return refuse(session, channel, "treat_request_event_drop_image", "not logged in");
  session_record& r = session_records[session];
  if (session_ignores_world_requests(r)) return 0;
  uint8_t data[16 + 4 + 12 + 12];
  std::memcpy(data, job.data() + 4, 16);
  store_i32(data + 16, int32_t(int8_t(job[24])));
  std::memcpy(data + 20, job.data() + 25, 12);
  std::memcpy(data + 32, job.data() + 37, 12);
  queue_object_script_event(r.user_signature, load_u32(job.data() + 20), SCRIPT_EVENT_IMAGE_DROPPED,
                            data, false, true, 0);
  r.activity_bits.fetch_or(dropped_image_activity_bit);
  return 0;
}

int treat_request_shot(std::span<const uint8_t> job, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session))
    return refuse(session, channel, "treat_request_shot", "not logged in");
  uint16_t target_id = load_u16(job.data() + 5);
  int32_t target = int32_t(target_id % SESSION_COUNT);
  uint8_t target_key[16] = {};
  if (job[4] != 0 && session_is_logged_in(target) && wearer_avatar_id(target) == target_id)
    std::memcpy(target_key, session_records[target].user_signature, 16);
  uint8_t power[4];
  store_u32(power, uint32_t(session_arm_power(session)));
  db_transaction t;
  t.begin_or_stop(server_database, "treat_request_shot()");
  uint32_t shooter = make_attachment_id(wearer_avatar_id(session), 0);
  uint32_t hit = worn_attachment_first | uint32_t(target_id) << 8;
  for (uint32_t slot = 0; slot < WORN_SLOTS; ++slot)
    queue_object_items_event(target_key, shooter + slot, SCRIPT_EVENT_SHOT, power, false);
  for (uint32_t slot = 0; slot < WORN_SLOTS; ++slot)
    queue_object_items_event(session_records[session].user_signature, hit + slot,
                             SCRIPT_EVENT_DAMAGE, power, false);
  t.commit_or_stop("treat_request_shot()");
  return 0;
}

int treat_request_get_kerova_colors(std::span<const uint8_t>, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session))
    return refuse(session, channel, "treat_request_get_kerova_colors", "not logged in");
  uint8_t event[KEROVA_COLORS_EVENT_SIZE];
  {
    db_transaction t;
    t.begin_or_stop(server_database, "send_kerova_colors()");
    build_kerova_colors_event(event);
    t.commit_or_stop("send_kerova_colors()");
  }
  world_put_job(channel, uint32_t(session), event);
  return 0;
}

int treat_request_get_lod_challenge(std::span<const uint8_t>, int32_t session, uint8_t channel) {
  if (!session_is_logged_in(session))
    return refuse(session, channel, "treat_request_get_lod_challenge", "not logged in");
  rsa_public_key key;
  if (!read_lod_key(key))
    return refuse(session, channel, "treat_request_get_lod_challenge",
                  "lod_key in kerova_server.ini is empty");
  lod_challenge = {};
  lod_challenge.session = session;
  lod_challenge.login = session_login_counters[session];
  random_bytes(lod_challenge.secret, sizeof lod_challenge.secret);
  big_number cipher;
  if (rsa_make_random_secret(rsa_secret(lod_challenge.secret, 32), cipher, key) < 0)
    return refuse(session, channel, "treat_request_get_lod_challenge", "rsa_make_random_secret()");
  uint8_t reply[260];
  store_u32(reply, REPLY_TYPE_GET_LOD_CHALLENGE);
  uint8_t little[256];
  bignum_to_bytes_padded(cipher, little);
  std::reverse_copy(little, little + 256, reply + 4);  // big-endian on the wire
  world_put_job(channel, uint32_t(session), reply);
  // From here on only the holder of the private key can talk on it.
  server_port().set_session_keys(uint32_t(session),
                                 std::span<const uint8_t, 32>(lod_challenge.secret, 32));
  lod_challenge.issued = true;
  return 0;
}

int treat_request_get_lods(std::span<const uint8_t> job, int32_t session, uint8_t channel) {
  if (!lod_challenge.issued)
    return refuse(session, channel, "treat_request_get_lods", "no challenge issued");
  if (!session_is_logged_in(session) || lod_challenge.session != session ||
      lod_challenge.login != session_login_counters[session])
    return refuse(session, channel, "treat_request_get_lods", "not the session of the challenge");
  uint32_t kind = load_u32(job.data() + 4), a = load_u32(job.data() + 8),
           b = load_u32(job.data() + 12);
  if (kind > 1) return 0;
  std::vector<uint8_t> reply(LODS_REPLY_HEAD, 0);
  store_u32(reply.data(), REPLY_TYPE_GET_LODS);
  store_u32(reply.data() + 8, kind);
  uint32_t n = 0;
  if (kind == 0) {
    crash_report_reply(reply, n, a == 1);
  } else {
    store_u32(reply.data() + 12, a);
    store_u32(reply.data() + 16, b);
    event_log_reply(reply, n, a, b);
  }
  send_lods(channel, session, reply, n);
  return 0;
}

void reset_lod_challenge() { lod_challenge = {}; }
