#include "server/backup_stream.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/checksums.h"
#include "core/little_endian.h"
#include "core/settings.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/user_name.h"
#include "net/address.h"
#include "net/crypto/scrambler.h"
#include "net/job_types.h"
#include "platform/files.h"
#include "server/daily_schedule.h"
#include "server/job_port.h"
#include "server/movement.h"
#include "server/server_state.h"
#include "server/server_steps.h"
#include "server/sessions.h"

namespace {

constexpr size_t BLOCK = 512;

struct stream_state {
  int32_t owner = -1;
  os_file fresh, old;
  bool incremental = false;
  bool sending = false;  // data events are due
  uint64_t position = 0;
  uint64_t fresh_total = 0, old_total = 0;
  md5_context md5{};
};
stream_state stream;

bool read_block(os_file& f, uint8_t out[BLOCK]) {
  return file_read(f, std::span<uint8_t>(out, BLOCK)) == int64_t(BLOCK);
}

bool seek_to(os_file& f, uint64_t offset) {
  return file_seek(f, int64_t(offset), file_origin::begin) == int64_t(offset);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "backup_op" value: 32 hexadecimal digits naming the user's signature,
// or the user's display name as formatted for that user.
bool operator_matches(const std::string& value, const uint8_t signature[16],
                      const std::string& name) {
  if (value.size() == 32) {
    bool same = true;
    for (int i = 0; i < 16 && same; i++) {
      int hi = hex_value(value[2 * i]), lo = hex_value(value[2 * i + 1]);
      same = hi >= 0 && lo >= 0 && uint8_t(hi * 16 + lo) == signature[i];
    }
    if (same) return true;
  }
  return !value.empty() && value == name;
}

// Step 2 of the request: the operator's world session is logged in, is the
// one named, comes from the requester's address, and is listed.
bool operator_allowed(const uint8_t* job, const net_address& requester) {
  const uint16_t login = load_u16(job + 6);
  const int32_t n = login & 1023;
  if (!session_is_logged_in(n)) {
    trace_printf("warning: backup error A\n");
    return false;
  }
  if (avatar_login_number(n) != login) {
    trace_printf("warning: backup error B\n");
    return false;
  }
  const net_address world = server_port().session_peer(uint32_t(n));
  if (std::memcmp(world.ip, requester.ip, 16) != 0) {
    trace_printf("warning: backup error C\n");
    return false;
  }
  drop_settings_cache();
  const session_record& r = session_at(n);
  char16_t formatted[user_name_max + 1];
  size_t length = format_user_name(
      formatted, std::span<const uint8_t, user_names_block_size>(r.name_block, 104));
  char narrow[user_name_max + 1];
  narrow_wide_string(narrow, std::u16string_view(formatted, length));
  const std::string name(narrow);
  for (int k = 1; k <= settings_keys::server_backup_op_count; k++) {
    std::string value;
    read_numbered_setting(settings_keys::server_backup_op, k, value);
    if (operator_matches(value, r.user_signature, name)) return true;
  }
  trace_printf("warning: backup error D\n");
  return false;
}

bool peer_allowed(const net_address& requester) {
  drop_settings_cache();
  uint8_t last[16] = {};
  for (int k = 1; k <= settings_keys::server_backup_server_count; k++) {
    std::string value;
    read_numbered_setting(settings_keys::server_backup_server, k, value);
    if (value.empty()) continue;
    std::vector<ip_bytes> addresses;
    resolve_host_name(value.c_str(), addresses);
    for (const ip_bytes& a : addresses) {
      std::memcpy(last, a.data(), 16);
      if (std::memcmp(a.data(), requester.ip, 16) == 0) return true;
    }
  }
  trace_printf("error: mismatching ip : %s and %s\n", address_text(last).c_str(),
               address_text(requester.ip).c_str());
  return false;
}

void put_event_head(uint8_t* e, uint32_t status, bool more, const uint8_t digest[16],
                    uint64_t position, uint64_t total, uint32_t n) {
  store_u32(e, EVENT_TYPE_GET_SERVER_BACKUP_DATA);
  store_u32(e + 4, status);
  e[8] = more ? 1 : 0;
  if (digest)
    std::memcpy(e + 9, digest, 16);
  else
    std::memset(e + 9, 0, 16);
  store_u64(e + 25, position);
  store_u64(e + 33, total);
  store_u32(e + 41, n);
}

}  // namespace

void reply_backup_status(uint32_t status, int32_t session, uint8_t channel) {
  uint8_t e[BACKUP_EVENT_HEAD];
  put_event_head(e, status, false, nullptr, 0, 0, 0);
  server_put_job(channel, uint32_t(session), e);
}

int treat_request_get_server_backup(std::span<const uint8_t> job, int32_t session,
                                    uint8_t channel) {
  const net_address requester = server_port().session_peer(uint32_t(session));
  const bool allowed = job[4] ? operator_allowed(job.data(), requester) : peer_allowed(requester);
  if (!allowed) {
    reply_backup_status(BACKUP_STATUS_NOT_AUTHORISED, session, channel);
    return 0;
  }
  if (daily_backup_running.load() || backup_stream_active.load()) {
    reply_backup_status(BACKUP_STATUS_BUSY, session, channel);
    return 0;
  }
  stream.owner = session;
  backup_stream_active = 1;
  // The requester never logs in to the world: keep the transport's login
  // limit from ending the stream.
  server_port().session_logged_in(uint32_t(session));
  std::string folder;
  read_setting(settings_keys::server_backup_folder, folder);
  file_close(stream.fresh);
  file_close(stream.old);
  if (file_open_read(daily_old_backup_name(folder), stream.old) != 0) file_close(stream.old);
  if (file_open_read(daily_backup_name(folder), stream.fresh) != 0) {
    file_close(stream.fresh);
    reply_backup_status(BACKUP_STATUS_NO_FILE, session, channel);
    return 0;
  }
  const bool have_copy = job[5] != 0;
  const uint8_t* their_first = job.data() + 8;
  uint8_t first[BLOCK];
  if (have_copy) {
    if (!read_block(stream.fresh, first) || !seek_to(stream.fresh, 0)) {
      trace_printf("error: cannot read backup file\n");
      return -1;
    }
    if (std::memcmp(first, their_first, BLOCK) == 0) {
      reply_backup_status(BACKUP_STATUS_UP_TO_DATE, session, channel);
      return 0;
    }
  }
  stream.incremental = false;
  if (have_copy && stream.old.is_open()) {
    if (!read_block(stream.old, first) || !seek_to(stream.old, 0)) {
      trace_printf("error: cannot read old_backup file\n");
      return -1;
    }
    stream.incremental = std::memcmp(first, their_first, BLOCK) == 0;
  }
  stream.position = 0;
  stream.fresh_total = uint64_t(file_size(stream.fresh)) / BLOCK;
  stream.old_total = stream.old.is_open() ? uint64_t(file_size(stream.old)) / BLOCK : 0;
  md5_init(stream.md5);
  stream.sending = true;
  uint8_t e[BACKUP_EVENT_HEAD];
  put_event_head(e, BACKUP_STATUS_DATA, true, nullptr, 0, stream.fresh_total, 0);
  server_put_job(channel, uint32_t(session), e);
  server_port().signal_ready_to_send(channel, uint32_t(session));
  return 0;
}

int send_backup_blocks(bool& more, int32_t session, uint8_t channel) {
  more = false;
  stream.sending = false;  // until this event has gone
  std::vector<uint8_t> event(BACKUP_EVENT_HEAD);
  uint8_t fresh[BLOCK], old[BLOCK];
  uint32_t n = 0;
  while (n < BACKUP_BLOCKS_PER_EVENT && stream.position < stream.fresh_total) {
    if (!read_block(stream.fresh, fresh)) {
      trace_printf("error: cannot read backup file 2\n");
      return -1;
    }
    md5_update(stream.md5, std::span<const uint8_t>(fresh, BLOCK));
    if (stream.incremental && stream.position < stream.old_total && !read_block(stream.old, old)) {
      trace_printf("error: cannot read old backup file 2\n");
      return -1;
    }
    const size_t at = event.size();
    event.resize(at + BACKUP_ENTRY_SIZE);
    uint8_t* entry = event.data() + at;
    std::memcpy(entry, fresh, BLOCK);
    scramble_block(stream.position, entry);
    uint64_t run = 0;
    stream.position++;
    while (stream.incremental && stream.position < stream.fresh_total &&
           stream.position < stream.old_total) {
      if (!read_block(stream.fresh, fresh)) {
        trace_printf("error: cannot read backup file 3\n");
        return -1;
      }
      if (!read_block(stream.old, old)) {
        trace_printf("error: cannot read old backup file 3\n");
        return -1;
      }
      if (std::memcmp(fresh, old, BLOCK) != 0) {
        if (!seek_to(stream.fresh, stream.position * BLOCK)) {
          trace_printf("error: cannot seek backup file 4\n");
          return -1;
        }
        if (!seek_to(stream.old, stream.position * BLOCK)) {
          trace_printf("error: cannot seek old backup file 4\n");
          return -1;
        }
        break;
      }
      md5_update(stream.md5, std::span<const uint8_t>(fresh, BLOCK));
      run++;
      stream.position++;
    }
    store_u64(entry + BLOCK, run);
    n++;
  }
  more = stream.position < stream.fresh_total;
  stream.sending = more;
  uint8_t digest[16];
  if (!more) md5_final(stream.md5, digest);
  put_event_head(event.data(), BACKUP_STATUS_DATA, more, more ? nullptr : digest, stream.position,
                 stream.fresh_total, n);
  server_put_job(channel, uint32_t(session), event);
  return 0;
}

int send_event_get_backup(bool& more, int32_t session, uint8_t channel) {
  more = false;
  // After the last event or a status reply nothing more goes until the
  // connection closes.
  if (!backup_stream_active.load() || stream.owner != session || !stream.sending) return 0;
  return send_backup_blocks(more, session, channel);
}

void close_backup_stream(int32_t session) {
  if (!backup_stream_active.load() || stream.owner != session) return;
  file_close(stream.fresh);
  file_close(stream.old);
  stream.owner = -1;
  backup_stream_active = 0;
}

void reset_backup_stream() {
  file_close(stream.fresh);
  file_close(stream.old);
  stream = stream_state{};
  backup_stream_active = 0;
}
