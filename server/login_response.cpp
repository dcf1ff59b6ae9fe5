// The third step of the login: REQUEST_TYPE_RESPONSE creates or updates the
// user record, ends an older session of the same user, decides where the
// avatar arrives, writes the event log, refuses banned machines and answers
// REPLY_TYPE_PROCEED.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/fatal.h"
#include "core/settings.h"
#include "core/time.h"
#include "core/trace.h"
#include "core/user_name.h"
#include "core/zero_bytes.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/address.h"
#include "net/job_types.h"
#include "net/transport.h"
#include "core/checksums.h"
#include "server/db_util.h"
#include "server/event_log.h"
#include "server/invitations.h"
#include "server/job_port.h"
#include "server/login.h"
#include "server/leaving.h"
#include "server/movement.h"
#include "server/positions.h"
#include "server/script_hooks.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "tables/area_quotas_table.h"
#include "tables/ban_table.h"
#include "tables/blocking_table.h"
#include "tables/domain5_table.h"
#include "tables/members2_table.h"
#include "tables/nlq_table.h"
#include "tables/rhs_table.h"
#include "tables/server_url2_table.h"
#include "tables/signature2_table.h"
#include "tables/sn_table.h"
#include "world/world.h"

namespace {

constexpr int64_t RHS_REFRESH_AGE = 259200000000000LL;  // 300 days in 100-ns units
constexpr uint32_t COMMAND_FORGET_USER = 1;
constexpr uint32_t COMMAND_USER_LOGGED_IN = 9;
constexpr uint32_t ARRIVAL_BLOCKING_FLAGS = 0x21;  // bits 0 and 5

const char* const client_kind_names[4] = {"S", "3D", "2d", "android"};

// 16-byte arrival position: u32 x, z, y, u16 heading, u16 0.
struct arrival_position {
  uint8_t bytes[16];
  uint32_t x() const { return load_u32(bytes); }
  uint32_t z() const { return load_u32(bytes + 4); }
};

void set_from_14(arrival_position& p, const uint8_t* fourteen) {
  std::memcpy(p.bytes, fourteen, 14);
  store_u16(p.bytes + 14, 0);
}

// The 16 bytes of a link path as a C text.
std::string link_path_text(const uint8_t* p) {
  size_t n = 0;
  while (n < 16 && p[n]) n++;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// "%u" after a prefix, the way the client writes it: digits to the end.
bool parse_link_number(const std::string& path, const char* prefix, uint32_t& out) {
  size_t k = std::strlen(prefix);
  if (path.compare(0, k, prefix) != 0 || path.size() == k) return false;
  uint64_t v = 0;
  for (size_t i = k; i < path.size(); i++) {
    if (path[i] < '0' || path[i] > '9') return false;
    v = v * 10 + uint64_t(path[i] - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  out = uint32_t(v);
  return true;
}

bool parse_link_integer(const std::string& path, const char* prefix, int32_t& out) {
  size_t k = std::strlen(prefix);
  if (path.compare(0, k, prefix) != 0) return false;
  std::string rest = path.substr(k);
  bool negative = !rest.empty() && rest[0] == '-';
  if (negative) rest.erase(0, 1);
  uint32_t v = 0;
  if (!parse_link_number("#" + rest, "#", v) || v > 0x80000000u) return false;
  out = negative ? int32_t(-int64_t(v)) : (v == 0x80000000u ? INT32_MIN : int32_t(v));
  return true;
}

bool user_has_arrival_blocking(const uint8_t user[16]) {
  int table = server_tables[server_row::BLOCKING];
  uint8_t row[blocking_table::row_size] = {};
  std::memcpy(row, user, 16);
  int r = db_expect(db_retrieve(table, row, db_greater_or_equal, "avatar"),
                    "login : db_retrieve(BLOCKING)", db_err_no_record);
  while (r >= 0 && std::memcmp(row, user, 16) == 0) {
    if (blocking_table::flags_of(row) & ARRIVAL_BLOCKING_FLAGS) return true;
    r = db_expect(db_retrieve(table, row, db_greater, "avatar"), "login : db_retrieve(BLOCKING)",
                  db_err_no_record);
  }
  return false;
}

bool position_in_domain(const uint8_t* position, uint32_t domain) {
  return area_names_domain(area_column_of(load_u32(position)), area_row_of(load_u32(position + 4)),
                           domain);
}

void queue_message(const uint8_t target[8], uint32_t command, const uint8_t user[16]) {
  std::array<uint8_t, SERVER_MESSAGE_RECORD_SIZE> m{};
  std::memcpy(m.data(), target, 8);
  store_u32(m.data() + 8, command);
  std::memcpy(m.data() + 12, user, 16);
  queue_server_message(m);
}

void insert_ignoring_duplicate(int table, std::span<const uint8_t> row, const char* what) {
  db_expect(db_insert(table, row), what, db_err_duplicate);
}

// Machine identifier: remembered with the user, paired in SN, given its
// NLQ row with the area count unless it has one.
void note_machine(uint8_t* user, session_record& r, const uint8_t* machine, int32_t area_count) {
  std::memcpy(user + signature2_table::machine_identifier, machine, 16);
  std::memcpy(r.machine_identifier, machine, 16);
  uint8_t sn[sn_table::row_size] = {};
  std::memcpy(sn, machine, 16);
  std::memcpy(sn + sn_table::sig, user, sn_table::sig.size);
  insert_ignoring_duplicate(server_tables[server_row::SN], sn, "login : db_insert(SN)");
  uint8_t nlq[nlq_table::row_size] = {};
  std::memcpy(nlq, machine, 16);
  nlq_table::set_area_count(nlq, uint32_t(area_count));
  insert_ignoring_duplicate(server_tables[server_row::NLQ], nlq, "login : db_insert(NLQ)");
}

void store_response_fields(uint8_t* user, const uint8_t* job) {
  std::memcpy(user + signature2_table::experience, job + response_at::experience, 4);
  user[signature2_table::response_byte_85] = job[response_at::record_byte_126];
  user[signature2_table::over_21] = job[response_at::over_21];
}

// Arrival domain of a new user: the setting of its client kind, else the
// best listed domain of this server.
void new_user_arrival(uint8_t* user, const uint8_t* job) {
  std::string value;
  drop_settings_cache();
  read_setting(settings_keys::server_arrival[job[response_at::client_kind] % 4], value);
  uint32_t domain = 0;
  bool named = false;
  if (!value.empty()) {
    unsigned parsed = 0;
    named = std::sscanf(value.c_str(), "%u", &parsed) == 1;
    domain = parsed;
  }
  if (!named) named = find_listed_domain(server_identifier, job[response_at::over_21] != 0, domain);
  if (!named) return;
  uint8_t d[domain5_table::row_size];
  if (read_domain_row(domain, d) && d[domain5_table::listed] && d[domain5_table::has_landing]) {
    std::memcpy(user + signature2_table::last_position, d + domain5_table::landing, 14);
    store_u16(user + signature2_table::last_position + 14, 0);
  }
}

// Steps 3 and 4 inside the caller's transaction: -1 after the trace of a bad
// token, and the caller's guard undoes the transaction it began.
int create_or_update_user(uint8_t* user, bool known, const uint8_t* job, session_record& r,
                          const uint8_t flags[8]) {
  date_time_record now{};
  get_utc_date_time(now);
  day_number today = date_to_day_number(now.day, now.month, now.year);
  const uint8_t* peer = r.peer_address;
  int table = server_tables[server_row::SIGNATURE2];

  if (!known) {
    std::memset(user, 0, signature2_table::row_size);
    std::memcpy(user, r.user_signature, 16);
    choose_user_name(user, job + response_at::wanted_name);
    store_u32(user + signature2_table::day_number_last_login, login_day_clock(1));
    store_u32(user + signature2_table::creation_day, uint32_t(today));
    store_u32(user + signature2_table::last_login_day, uint32_t(today));
    store_u32(user + signature2_table::login_days, 1);
    std::memcpy(user + signature2_table::public_key, r.public_key, 260);
    std::memcpy(user + signature2_table::tokens, job + response_at::new_token, 16);
    uint8_t* p = user + signature2_table::last_position;
    store_u32(p, 8388608);
    store_u32(p + 4, 8388608);
    store_u32(p + 8, 2097152);
    new_user_arrival(user, job);
    store_response_fields(user, job);
    note_user_address(user, peer);
    store_u32(user + signature2_table::key_extra, r.key_extra);
    user[signature2_table::appearance_kind] = r.appearance_kind;
    note_machine(user, r, job + response_at::machine_identifier, 4);
    db_expect(db_insert(table, {user, signature2_table::row_size}),
              "handle_login_response() : db_insert(SIGNATURE2)");
    return 0;
  }

  store_u32(user + signature2_table::day_number_last_login, login_day_clock(1));
  note_user_address(user, peer);
  int month = now.year * 12 + now.month;
  if (std::abs(int(load_u16(user + signature2_table::name_month)) - month) > 3) {
    const uint8_t* wanted = job + response_at::wanted_name;
    uint8_t wanted_name[signature2_table::name_size] = {};
    for (size_t i = 0; i < 24; i++) {
      uint16_t c = load_u16(wanted + 2 * i);
      if (c == 0) break;
      store_u16(wanted_name + 2 * i, c);
    }
    if (std::memcmp(wanted_name, user + signature2_table::current, 48) != 0) {
      choose_user_name(user, wanted);
    } else {
      if (!user_name_in_use(wanted_name)) choose_user_name(user, wanted);
    }
  }
  if (!flags[PRIVILEGE_OBSERVER] &&
      load_u32(user + signature2_table::last_login_day) != uint32_t(today)) {
    store_u32(user + signature2_table::last_login_day, uint32_t(today));
    store_u32(user + signature2_table::login_days,
              load_u32(user + signature2_table::login_days) + 1);
  }
  uint8_t* tokens = user + signature2_table::tokens;
  const uint8_t* fresh = job + response_at::new_token;
  for (int i = 0; i < 3; i++) {
    if (std::memcmp(tokens + 16 * i, fresh, 16) == 0) {
      trace_printf("error: request.new_token already exists\n");
      return -1;
    }
  }
  unsigned n = job[response_at::token_number];
  if (n < 3) {
    std::memmove(tokens + 16, tokens, 16 * n);
  } else if (n == 255) {
    std::memmove(tokens + 16, tokens, 32);
  } else {
    trace_printf("error: request.token_nr has bad value %u\n", n);
    return -1;
  }
  std::memcpy(tokens, fresh, 16);
  store_response_fields(user, job);
  note_machine(user, r, job + response_at::machine_identifier,
               int32_t(load_u32(user + signature2_table::area_count)));
  db_expect(db_update(table, {user, signature2_table::row_size}, "signature"),
            "handle_login_response() : db_update(SIGNATURE2)");
  return 0;
}

void format_name(char16_t out[user_name_max + 1], const uint8_t* name_block) {
  format_user_name(
      out, std::span<const uint8_t, user_names_block_size>(name_block, user_names_block_size));
}

// Step 6: every older session of the user is forced out; the new avatar
// takes its place.
void force_out_double_sessions(int32_t s, session_record& r, arrival_position& p) {
  for (int32_t t = 0; t < SESSION_COUNT; t++) {
    if (t == s) continue;
    session_record& o = session_records[t];
    if (o.state.load() != SESSION_LOGGED_IN ||
        std::memcmp(o.user_signature, r.user_signature, 16) != 0)
      continue;
    if (!o.privileged_flags[PRIVILEGE_OBSERVER]) {
      char16_t name[user_name_max + 1];
      format_name(name, o.name_block);
      append_event_log_line(u"%S LEAVES (FORCE DISCONNECT DOUBLE SESSION)", name);
    }
    get_session_position(p.bytes, t);
    store_u16(p.bytes + 14, 0);
    delete_session_mesh_locks(t);
    if (o.sitting) notify_avatar_unsits(o.seat, o.user_signature);
    o.state = SESSION_CONNECTED;
    // The old avatar leaves now, as the new one enters: its client may be
    // dead, and then the old session's end would wait for its idle close.
    leave_world(t);
    uint8_t force[4];
    store_u32(force, EVENT_TYPE_FORCE_DISCONNECT_CLIENT);
    server_put_job(0, uint32_t(t), force);
    o.end_handled = 1;
    r.logged_in_before = 1;
    // The last job it takes: it closes once that has left, or after the
    // transport's drain limit when its peer never acknowledges.
    schedule_session_close(0, t);
  }
}

// Step 7: the user's home servers, and the messages to those it left.
void note_home_servers(const uint8_t* job, session_record& r) {
  const uint8_t* ids = job + response_at::home_servers;
  if (bytes_are_zero(ids, 8)) return;
  std::memcpy(r.home_servers, ids, 32);
  int table = server_tables[server_row::RHS];
  uint8_t row[rhs_table::row_size] = {};
  std::memcpy(row, r.user_signature, 16);
  bool exists = db_expect(db_retrieve(table, row, db_equal, "user"), "login : db_retrieve(RHS)",
                          db_err_no_record) >= 0;
  int64_t now = get_unique_time_stamp();
  static_assert(rhs_table::home_servers.size == 32);
  bool changed = std::memcmp(row + rhs_table::home_servers, ids, 32) != 0;
  if (exists && changed) {
    for (int i = 0; i < 4; i++) {
      const uint8_t* old = row + rhs_table::home_servers + 8 * i;
      if (bytes_are_zero(old, 8)) continue;
      bool kept = false;
      for (int k = 0; k < 4; k++) kept = kept || std::memcmp(old, ids + 8 * k, 8) == 0;
      if (!kept) queue_message(old, COMMAND_FORGET_USER, r.user_signature);
    }
  }
  int64_t stored = rhs_table::dtf_of(row);
  if (!exists || changed || now - stored > RHS_REFRESH_AGE) rhs_table::set_dtf(row, now);
  std::memcpy(row + rhs_table::home_servers, ids, 32);
  if (exists)
    db_expect(db_update(table, row, "user"), "login : db_update(RHS)");
  else
    db_expect(db_insert(table, row), "login : db_insert(RHS)");
}

// Step 8, "/invite%d": the four users of an invitation stand at four points
// around it, turned towards it.
void place_at_invitation(const invitation_entry& e, arrival_position& p) {
  int32_t a = int32_t(uint32_t(e.heading) * 180 / 32768);
  double s1 = (e.use_count & 1) ? 1.0 : -1.0;
  double s2 = (e.use_count & 2) ? 1.0 : -1.0;
  const double k = 0.017453292222222222;
  uint32_t x = e.x, z = e.z;
  x += uint32_t(int32_t(std::sin((a + 90) * k) * s1 * 128000));
  z += uint32_t(int32_t(std::cos((a + 90) * k) * s1 * 128000));
  x += uint32_t(int32_t(std::sin(a * k) * (s2 + 5) * 128000));
  z += uint32_t(int32_t(std::cos(a * k) * (s2 + 5) * 128000));
  store_u32(p.bytes, x);
  store_u32(p.bytes + 4, z);
  store_u32(p.bytes + 8, e.y + 128000);
  store_u16(p.bytes + 12, uint16_t(e.heading + 32768));
  store_u16(p.bytes + 14, 0);
}

void follow_link_path(const std::string& path, session_record& r, arrival_position& p) {
  uint32_t domain = 0;
  uint8_t d[domain5_table::row_size];
  if (parse_link_number(path, "/domain", domain)) {
    if (read_domain_row(domain, d) && d[domain5_table::listed] && d[domain5_table::has_landing] &&
        !user_has_arrival_blocking(r.user_signature))
      set_from_14(p, d + domain5_table::landing);
    return;
  }
  if (parse_link_number(path, "/role", domain)) {
    uint8_t m[members2_table::row_size];
    if (!read_domain_row(domain, d) || user_has_arrival_blocking(r.user_signature)) return;
    if (!read_member_row(domain, r.user_signature, m) || int8_t(m[members2_table::rank]) < 0)
      return;
    if (m[members2_table::has_arrival] && position_in_domain(m + members2_table::arrival, domain)) {
      set_from_14(p, m + members2_table::arrival);
    } else if (d[domain5_table::has_landing] &&
               position_in_domain(d + domain5_table::landing, domain)) {
      set_from_14(p, d + domain5_table::landing);
    } else {
      // A domain without any area leaves the avatar where it would have been.
      uint8_t x = 0, y = 0;
      if (!first_area_of_domain(domain, x, y)) return;
      store_u32(p.bytes, uint32_t(x) << 24 | 0x800000);
      store_u32(p.bytes + 4, uint32_t(y) << 24 | 0x800000);
      store_u32(p.bytes + 8, 16614400);
      store_u32(p.bytes + 12, 0);
    }
    return;
  }
  int32_t number = 0;
  if (parse_link_integer(path, "/invite", number)) {
    invitation_entry e{};
    if (use_invitation(uint32_t(number), e)) place_at_invitation(e, p);
  }
}

// Step 9: the arrival area's domain, its name and its picture.
void describe_arrival_area(const arrival_position& p, uint32_t& domain, char16_t area_name[33],
                           uint8_t signature[16]) {
  std::memset(signature, 0, 16);
  std::memset(area_name, 0, 33 * sizeof(char16_t));
  domain = 0;
  uint8_t row[area_quotas_table::row_size];
  if (!read_area_row(area_column_of(p.x()), area_row_of(p.z()), row) ||
      row[area_quotas_table::state] != 1) {
    std::memcpy(area_name, u"sea", 3 * sizeof(char16_t));
    return;
  }
  domain = load_u32(row + area_quotas_table::domain_id);
  if (domain == 0) {
    std::memcpy(area_name, u"unowned land", 12 * sizeof(char16_t));
    return;
  }
  uint8_t d[domain5_table::row_size];
  if (!read_domain_row(domain, d)) {
    trace_printf("error: handle_login_response() : area names domain %u without a DOMAIN5 row\n",
                 domain);
    fatal_check_failed("handle_login_response: domain of an area missing");
  }
  for (int i = 0; i < 32; i++) area_name[i] = char16_t(load_u16(d + domain5_table::name + 2 * i));
  if (d[domain5_table::blocked] == 0) {
    const uint8_t* sig = d + domain5_table::wallpaper;
    if (bytes_are_zero(sig, 16)) sig = d + domain5_table::photo;
    std::memcpy(signature, sig, 16);
  }
}

void fill_link_domain_block(const std::string& path, uint8_t* block) {
  std::memset(block, 0, LINK_DOMAIN_BLOCK_SIZE);
  uint32_t domain = 0;
  if (path == "/") {
    bool exists = false;
    domain = area_owner_domain(0, 0, exists);
  } else if (!parse_link_number(path, "/domain", domain)) {
    domain = 0;
  }
  uint8_t d[domain5_table::row_size];
  if (domain == 0 || !read_domain_row(domain, d) || !d[domain5_table::listed] ||
      !d[domain5_table::has_landing])
    return;
  block[0] = 1;
  std::memcpy(block + 1, d + domain5_table::name, 64);
  std::memcpy(block + 65, d + domain5_table::text, 256);
  std::memcpy(block + 321, d + domain5_table::photo, 16);
  block[337] = d[domain5_table::adult];
}

// Step 12: the address the client reached us at, when public and when its
// text really names it, becomes one of this server's own address records.
void note_server_address(const uint8_t* job, session_record& r) {
  const uint8_t* address = job + response_at::server_address;
  std::memset(r.server_checksum, 0, 16);
  if (is_loopback_address(address) || is_private_address(address)) return;
  const uint8_t* text = job + response_at::address_text;
  if (load_u16(job + response_at::address_port) != load_u16(address + 16) ||
      !address_text_names_address(text, address)) {
    trace_printf(
        "warning: login : the server address text does not name the address reached: not "
        "recorded\n");
    return;
  }
  md5_context md5;
  md5_init(md5);
  md5_update(md5, {text, 258});
  md5_final(md5, r.server_checksum);
  char* own = is_ipv4_address(address) ? own_ipv4_address_text : own_ipv6_address_text;
  std::memcpy(own, text, 255);
  own[255] = 0;

  int table = server_tables[server_row::SERVER_URL2];
  uint8_t row[server_url2_table::row_size] = {};
  std::memcpy(row, r.server_checksum, 16);
  if (db_expect(db_retrieve(table, row, db_equal, "PRIMARY"), "login : db_retrieve(SERVER_URL2)",
                db_err_no_record) < 0) {
    std::memset(row, 0, sizeof row);
    std::memcpy(row, r.server_checksum, 16);
    std::memcpy(row + server_url2_table::id, server_identifier, server_url2_table::id.size);
    // The host text and its port, as the checksum took them.
    static_assert(server_url2_table::port.end() - server_url2_table::host == 258);
    std::memcpy(row + server_url2_table::host, text, 258);
    server_url2_table::set_own_address(row, 1);
    db_expect(db_insert(table, row), "login : db_insert(SERVER_URL2)");
  }
  uint32_t t = uint32_t(uint64_t(get_unique_time_stamp()) / 3000000000ull);
  using namespace server_url2_table;
  std::memcpy(row + id, server_identifier, id.size);
  set_own_address(row, 1);
  set_traffic(row, 1.0f);
  set_information_time(row, t);
  std::memset(row + domain_name, 0, domain_name.size);
  std::memset(row + domain_text, 0, domain_text.size);
  std::memset(row + photo, 0, photo.size);
  set_domain_attribute(row, 0);
  set_attribute(row, 0);
  set_attribute_word(row, 0);
  uint32_t listed = 0;
  uint8_t d[domain5_table::row_size];
  if (find_listed_domain(server_identifier, true, listed) && read_domain_row(listed, d)) {
    static_assert(domain_name.size == domain5_table::name.size &&
                  domain_text.size == domain5_table::text.size &&
                  photo.size == domain5_table::photo.size);
    std::memcpy(row + domain_name, d + domain5_table::name, domain_name.size);
    std::memcpy(row + domain_text, d + domain5_table::text, domain_text.size);
    std::memcpy(row + photo, d + domain5_table::photo, photo.size);
    set_domain_attribute(row, domain5_table::adult_of(d));
    float score = domain5_table::score_of(d);
    double units = double(login_day_clock(288)) - double(domain5_table::score_clock_of(d));
    float popularity = float(score * std::pow(0.5, units / 288.0));
    set_traffic(row, popularity);
    set_information_time(row, t);
  }
  db_expect(db_update(table, row, "PRIMARY"), "login : db_update(SERVER_URL2)");
}

// Step 13: users seen from the same address remember each other.
void note_aliases(int32_t s, session_record& r, uint8_t* user) {
  if (r.privileged_flags[PRIVILEGE_OBSERVER] || r.privileged_flags[PRIVILEGE_ADMINISTRATOR]) return;
  for (int32_t t = 0; t < SESSION_COUNT; t++) {
    if (t == s) continue;
    session_record& o = session_records[t];
    if (o.state.load() != SESSION_LOGGED_IN) continue;
    if (std::memcmp(o.peer_address, r.peer_address, 16) != 0) continue;
    if (std::memcmp(o.user_signature, r.user_signature, 16) == 0) continue;
    record_alias(r.user_signature, t);
    record_alias(o.user_signature, s);
  }
  db_expect(db_retrieve(server_tables[server_row::SIGNATURE2], {user, signature2_table::row_size},
                        db_equal, "signature"),
            "login : db_retrieve(SIGNATURE2)");
}

// Step 15: the administrators named in the settings.
void check_administrator_names(session_record& r) {
  drop_settings_cache();
  std::string value;
  if (read_setting(settings_keys::server_admin, value) < 0) return;  // missing: nothing more
  char16_t name[user_name_max + 1];
  format_name(name, r.name_block);
  std::u16string formatted(name);
  auto equals = [&](const std::string& v) {
    std::u16string wide;
    for (char c : v) wide.push_back(char16_t(uint8_t(c)));  // Latin-1 widening
    return wide == formatted;
  };
  if (equals(value)) {
    r.administrator = 1;
    return;
  }
  for (int n = 2; n <= settings_keys::server_admin_count; n++) {
    if (read_numbered_setting(settings_keys::server_admin, n, value) < 0) return;
    if (equals(value)) {
      r.administrator = 1;
      return;
    }
  }
}

std::u16string alias_texts(const uint8_t* user) {
  std::u16string out;
  for (int i = 0; i < 2; i++) {
    const uint8_t* sig = user + signature2_table::aliases + 16 * i;
    if (bytes_are_zero(sig, 16)) continue;
    uint8_t other[signature2_table::row_size] = {};
    std::memcpy(other, sig, 16);
    if (db_expect(db_retrieve(server_tables[server_row::SIGNATURE2], other, db_equal, "signature"),
                  "login : db_retrieve(SIGNATURE2)", db_err_no_record) < 0)
      continue;
    char16_t name[user_name_max + 1];
    format_name(name, other + signature2_table::current);
    out += u" [ALIAS=";
    out += name;
    out += u"]";
  }
  return out;
}

void log_in_own_transaction(const char16_t* format, const char16_t* name, const char16_t* what) {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "login");
  append_event_log_line(format, name, what);
  transaction.commit_or_stop("login");
}

}  // namespace

net_address (*login_peer_address)(uint32_t session) = session_peer_address;

int handle_login_response(std::span<const uint8_t> job_span, int32_t s, uint8_t ch) {
  if (job_span.size() != LOGIN_RESPONSE_SIZE) return -1;
  const uint8_t* job = job_span.data();
  session_login_thread.assert_held();
  session_record& r = session_at(s);
  if (r.state.load() != SESSION_CHALLENGE_SENT) return -1;

  // 1.
  match_privileged_tokens(job + response_at::privileged_tokens, r.privileged_flags);

  // 2.
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "handle_login_response()");
  int users = server_tables[server_row::SIGNATURE2];
  uint8_t user[signature2_table::row_size] = {};
  std::memcpy(user, r.user_signature, 16);
  bool known =
      db_expect(db_retrieve(users, {user, signature2_table::row_size}, db_equal, "signature"),
                "handle_login_response() : db_retrieve(SIGNATURE2)", db_err_no_record) >= 0;
  net_address peer = login_peer_address(uint32_t(s));
  std::memcpy(r.peer_address, peer.ip, 16);
  store_u16(r.peer_address + 16, peer.port);

  // 3, 4.
  if (create_or_update_user(user, known, job, r, r.privileged_flags) < 0) return -1;

  // 5, 6, 7, 8.
  arrival_position p{};
  std::memcpy(p.bytes, user + signature2_table::last_position, 16);
  force_out_double_sessions(s, r, p);
  note_home_servers(job, r);
  std::string path = link_path_text(job + response_at::link_path);
  follow_link_path(path, r, p);

  // 9.
  uint32_t arrival_domain = 0;
  char16_t area_name[33];
  uint8_t arrival_signature[16];
  describe_arrival_area(p, arrival_domain, area_name, arrival_signature);

  // 10.
  reset_avatar_appearance(s, r.appearance_kind);

  // 11.
  uint8_t proceed[PROCEED_SIZE] = {};
  fill_link_domain_block(path, proceed + 262);

  // 12, 13.
  note_server_address(job, r);
  note_aliases(s, r, user);

  // 14.
  std::memcpy(r.name_block, user + signature2_table::current, 104);
  r.appearance_kind = user[signature2_table::appearance_kind];
  r.voice_setting = load_u32(job + response_at::voice_setting);
  r.client_kind = job[response_at::client_kind] % 4;
  r.administrator = r.privileged_flags[PRIVILEGE_ADMINISTRATOR];
  uint8_t origin_name[64] = {};
  {
    bool exists = false;
    uint32_t origin = area_owner_domain(0, 0, exists);
    uint8_t d[domain5_table::row_size];
    if (origin != 0 && read_domain_row(origin, d))
      std::memcpy(origin_name, d + domain5_table::name, 64);
  }
  transaction.commit_or_stop("handle_login_response()");

  // 15.
  check_administrator_names(r);

  // 16, 17.
  char16_t name[user_name_max + 1];
  format_name(name, r.name_block);
  const bool observer = r.privileged_flags[PRIVILEGE_OBSERVER] != 0;
  if (!observer) {
    transaction.begin_or_stop(server_database, "handle_login_response()");
    std::u16string aliases = alias_texts(user);
    char address[address_text_capacity];
    format_address(r.peer_address, address);
    append_event_log_line(
        u"%S%S%S %s (IP=%s:%u DOMAIN=%.32S ACCOUNT=%.16s COMPUTER=%.16s APP=%s VERSION=%u.%u)",
        name, aliases.c_str(), u"", "ENTERS", address, unsigned(load_u16(r.peer_address + 16)),
        area_name, reinterpret_cast<const char*>(job + response_at::account),
        reinterpret_cast<const char*>(job + response_at::computer_name),
        client_kind_names[r.client_kind], unsigned(LOGIN_CLIENT_VERSION),
        unsigned(load_u16(job + response_at::minor_version)));
    transaction.commit_or_stop("handle_login_response()");
    trace_printf("info: session %d : (USER=%S IP=%s:%u DOMAIN=%.32S)\n", s, name, address,
                 unsigned(load_u16(r.peer_address + 16)), area_name);
  }

  // 18.
  if (!observer && !r.privileged_flags[PRIVILEGE_ADMINISTRATOR]) {
    uint8_t ban[ban_table::row_size] = {};
    std::memcpy(ban, r.machine_identifier, 16);
    transaction.begin_or_stop(server_database, "handle_login_response()");
    bool banned_row =
        db_expect(db_retrieve(server_tables[server_row::Ban], ban, db_equal, "PRIMARY"),
                  "handle_login_response() : db_retrieve(Ban)", db_err_no_record) >= 0;
    transaction.commit_or_stop("handle_login_response()");
    if (banned_row && ban_table::expiry_of(ban) > get_unique_time_stamp()) {
      r.ban_flags = ban_table::flags_of(ban);
      if (r.ban_flags & 1) {
        log_in_own_transaction(u"%S %S", name, u"BANNED");
        trace_printf("info: session %d : %S %s\n", s, name, "BANNED");
        return -1;
      }
    }
    if (job[response_at::sandbox] != 0) {
      log_in_own_transaction(u"%S %S", name, u"RUNS IN SANDBOX");
      trace_printf("info: session %d : %S %s\n", s, name, "RUNS IN SANDBOX");
      return -1;
    }
  }

  // 19.
  set_arrival_position(p.bytes, s);
  r.state = SESSION_LOGGED_IN;
  server_port().session_logged_in(uint32_t(s));

  // 20.
  store_u32(proceed, REPLY_TYPE_PROCEED);
  std::memcpy(proceed + 4, r.name_block, 104);
  std::memcpy(proceed + 108, p.bytes, 16);
  store_u32(proceed + 124, arrival_domain);
  std::memcpy(proceed + 128, arrival_signature, 16);
  std::memcpy(proceed + 144, server_identifier, 8);
  std::memcpy(proceed + 152, origin_name, 64);
  std::memcpy(proceed + 216, r.privileged_flags, 8);
  std::memcpy(proceed + 224, user + signature2_table::profile_version, 2);
  std::memcpy(proceed + 226, user + signature2_table::profile_change_key, 16);
  std::memcpy(proceed + 242, user + signature2_table::photo, 16);
  // The length of the user's last kept crash report, so that its client
  // does not send the same report again; -1: no reports are kept.
  store_u32(proceed + 258, server_keeps_crash_reports.load()
                               ? load_u32(user + signature2_table::crash_report_length.offset)
                               : 0xFFFFFFFFu);
  proceed[603] = r.administrator;
  server_put_job(ch, uint32_t(s), proceed);
  send_server_list(s);

  // 21.
  transaction.begin_or_stop(server_database, "handle_login_response()");
  send_blockings(true, s);
  if (!r.logged_in_before) {
    notify_login_subscribers(true, r.user_signature);
    queue_message(server_identifier, COMMAND_USER_LOGGED_IN, r.user_signature);
    r.logged_in_before = 1;
  }
  uint8_t colours[KEROVA_COLORS_EVENT_SIZE];
  build_kerova_colors_event(colours);
  server_put_job(6, uint32_t(s), colours);
  transaction.commit_or_stop("handle_login_response()");
  return 0;
}
